/*
 * Serves the memory engine's accesses by turning them into gateway commands on the handle's
 * GatewayLink. The plain and the verified calls differ only in the command byte and in whether a
 * try count goes along; both end in readPieces or writePieces, which refuse a closed link and let
 * eachPiece do the cutting. The first failing piece ends the access, so the pieces before it have
 * already been transferred. The reset line takes a path of its own through providerCommand, which
 * reports in the caller's block as well as in its result.
 */
#include "gateway_port.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zym::vrsgate {
namespace {

void putBe16(std::vector<uint8_t>& v, uint16_t value) {
  v.push_back(static_cast<uint8_t>(value >> 8));
  v.push_back(static_cast<uint8_t>(value));
}

std::array<uint8_t, 2> be16Bytes(uint16_t value) {
  return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

// One command a piece of at most kMemoryPiece bytes, in address order, until
// one fails: `send` gets the piece's offset and length, its address as the
// parameter, and the data that starts with the length (and the tries when
// given).
template <class Send>
int32_t eachPiece(uint16_t address, uint16_t length, const uint16_t* tries, Send send) {
  // 450 bytes at 0x0100 go out as 200 at 0x0100, 200 at 0x01C8 and 50 at 0x0290. A length of 0
  // sends nothing and is a success.
  for (uint16_t done = 0; done < length;) {
    const uint16_t piece = std::min<uint16_t>(kMemoryPiece, length - done);
    const auto param = be16Bytes(static_cast<uint16_t>(address + done));
    std::vector<uint8_t> data;
    putBe16(data, piece);
    if (tries) putBe16(data, *tries);
    const VrsResult r = send(done, piece, param, std::move(data));
    if (r != VRS_OK) return r;
    // piece is at most what is left, so done cannot pass length and the 16-bit sum cannot wrap.
    done = static_cast<uint16_t>(done + piece);
  }
  return VRS_OK;
}

// Answer codes of a failing reset-line command carry this bit above the
// gateway's result.
constexpr uint32_t kGatewayFailureBit = 1u << 27;

}  // namespace

int32_t GatewayPort::readPieces(uint8_t command, uint16_t address, uint8_t* buffer, uint16_t length,
                                const uint16_t* tries) {
  if (!h_.GatewayLinkOpen) return VRS_NOT_OPEN;
  return eachPiece(address, length, tries, [&](uint16_t done, uint16_t piece, const auto& param, const auto& data) {
    uint8_t* target = buffer + done;
    // The payload lies in the reply buffer that all handles share, so it is copied out here,
    // within the exchange.
    return link_.command(command, param, data, [&](std::span<const uint8_t> payload) {
      if (payload.size() < piece) return VRS_PROTOCOL_ERROR;
      std::memcpy(target, payload.data(), piece);
      return VRS_OK;
    });
  });
}

int32_t GatewayPort::writePieces(uint8_t command, uint16_t address, const uint8_t* buffer, uint16_t length,
                                 const uint16_t* tries) {
  if (!h_.GatewayLinkOpen) return VRS_NOT_OPEN;
  // data is taken by value because the bytes to write are appended to it, behind the length and
  // the tries.
  return eachPiece(address, length, tries, [&](uint16_t done, uint16_t piece, const auto& param, auto data) {
    data.insert(data.end(), buffer + done, buffer + done + piece);
    return link_.command(command, param, data);
  });
}

int32_t GatewayPort::read(uint16_t address, uint8_t* buffer, uint16_t length) {
  return readPieces(kMemoryRead, address, buffer, length, nullptr);
}

int32_t GatewayPort::write(uint16_t address, const uint8_t* buffer, uint16_t length) {
  return writePieces(kMemoryWrite, address, buffer, length, nullptr);
}

int32_t GatewayPort::verifyRead(uint16_t address, uint8_t* buffer, uint16_t length, uint16_t tries) {
  return readPieces(kVerifiedRead, address, buffer, length, &tries);
}

int32_t GatewayPort::verifyWrite(uint16_t address, const uint8_t* buffer, uint16_t length, uint16_t tries) {
  return writePieces(kVerifiedWrite, address, buffer, length, &tries);
}

int32_t GatewayPort::providerCommand(PscBlock* block) {
  // Comes before the block is touched: with a closed link its code and length stay as the caller
  // set them.
  if (!h_.GatewayLinkOpen) return VRS_NOT_OPEN;
  const uint32_t code = block->Code;
  const uint8_t length = block->Length;
  block->Length = 0;
  if (code != PSC_RESET_LINE) {
    block->Code = PSC_ANSWER_NOT_SUPPORTED;
    return PR_FAILED;
  }
  if (length != 1) {
    block->Code = PSC_ANSWER_WRONG_LENGTH;
    return PR_FAILED;
  }
  const uint8_t value = block->Data[0];
  if (value > 1) {
    block->Code = PSC_ANSWER_BAD_PARAMETER;
    return PR_FAILED;
  }
  const uint8_t param[1] = {value};
  VrsResult r = link_.command(kResetLine, param, {});
  if (r != VRS_OK) {
    // No good reply (8), for example, gives the code 0x08000008.
    block->Code = static_cast<uint32_t>(r) | kGatewayFailureBit;
    return PR_FAILED;
  }
  block->Code = PSC_ANSWER_DONE;
  return PR_OK;
}

}  // namespace zym::vrsgate

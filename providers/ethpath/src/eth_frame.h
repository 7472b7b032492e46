// The request/reply frame of the remote path server: a big-endian length of
// the whole frame (header included), a big-endian command (request) or status
// (reply), then the payload, whose numbers are big-endian too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zym::ethpath {

inline constexpr size_t kHeaderSize = 4;
inline constexpr size_t kFrameBufferSize = 65536;

enum EthCommand : uint16_t {
  kKeepAlive = 0x00,
  kOpenRemotePath = 0x01,
  kCloseRemotePath = 0x02,
  kParallelOpen = 0x03,
  kParallelClose = 0x04,
  kParallelRead = 0x05,
  kParallelWrite = 0x06,
  kParallelVerifyRead = 0x07,
  kParallelVerifyWrite = 0x08,
  kProviderCommand = 0x09,
  kSerialClose = 0x0A,
  kSerialGetInAmount = 0x0B,
  kSerialGetOutAmount = 0x0C,
  kSerialOpen = 0x0D,
  kSerialRead = 0x0E,
  kSerialWrite = 0x0F,
  kKeepAliveTime = 0x10,
  kVrsModuleInfo = 0x20,
  kVrsModuleStatus = 0x21,
  kVrsReadControlArea = 0x22,
  kVrsReadFieldbusArea = 0x23,
  kVrsReadInArea = 0x24,
  kVrsReadOutArea = 0x25,
  kVrsReceiveMail = 0x26,
  kVrsReleaseArea = 0x27,
  kVrsRequestArea = 0x28,
  kVrsReset = 0x29,
  kVrsSendMail = 0x2A,
  kVrsSetDpramSize = 0x2B,
  kVrsWriteControlArea = 0x2C,
  kVrsWriteFieldbusArea = 0x2D,
  kVrsWriteInArea = 0x2E,
};

inline uint16_t getBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t getBe32(const uint8_t* p) { return uint32_t{getBe16(p)} << 16 | getBe16(p + 2); }
inline void putBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void putBe32(uint8_t* p, uint32_t v) {
  putBe16(p, static_cast<uint16_t>(v >> 16));
  putBe16(p + 2, static_cast<uint16_t>(v));
}

// Builds a request in place: header first, payload appended with the put
// functions; the length is written by finish().
class RequestWriter {
 public:
  RequestWriter(uint8_t* buffer, uint16_t command) : buf_(buffer) { putBe16(buf_ + 2, command); }
  RequestWriter& u8(uint8_t v) {
    buf_[pos_++] = v;
    return *this;
  }
  RequestWriter& u16(uint16_t v) {
    putBe16(buf_ + pos_, v);
    pos_ += 2;
    return *this;
  }
  RequestWriter& u32(uint32_t v) {
    putBe32(buf_ + pos_, v);
    pos_ += 4;
    return *this;
  }
  RequestWriter& bytes(const uint8_t* data, size_t n);
  // Writes the length word; returns the frame's length.
  uint16_t finish() {
    putBe16(buf_, static_cast<uint16_t>(pos_));
    return static_cast<uint16_t>(pos_);
  }

 private:
  uint8_t* buf_;
  size_t pos_ = kHeaderSize;
};

}  // namespace zym::ethpath

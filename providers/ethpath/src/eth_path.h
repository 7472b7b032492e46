// The Ethernet provider's path object: one TCP link to a remote path server,
// its keep-alive thread, the request/reply exchange and every channel
// operation carried over it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "alive_thread.h"
#include "eth_frame.h"
#include "reply_frame.h"
#include "platform/net.h"
#include "zym/provider.h"
#include "zym/vrs.h"

namespace zym::ethpath {

inline constexpr uint16_t kModuleTimeout = VRS_TIMEOUT;
inline constexpr uint16_t kBadParameter = VRS_BAD_PARAMETER;
// A MaxFrame this small leaves some pieces no room for data.
inline constexpr uint16_t kLeastMaxFrame = 11;

EthPathConfig defaultConfig();

class EthPath {
 public:
  EthPath();
  ~EthPath();
  EthPath(const EthPath&) = delete;
  EthPath& operator=(const EthPath&) = delete;

  // First, so that GetConfig hands out the block in place.
  EthPathConfig config;
  uint8_t ChannelOpen = 0;
  uint8_t LinkUp = 0;

  // Provider exports.
  ProviderResult setConfig(const PathConfigBlock* block);
  ProviderResult parallelOpen(uint16_t dpmSize);
  ProviderResult serialOpen(uint32_t baud, uint8_t dataBits, uint8_t parity, uint8_t stopBits);
  ProviderResult parallelClose() { return closeChannel(kParallelClose); }
  ProviderResult serialClose() { return closeChannel(kSerialClose); }
  ProviderResult parallelRead(uint16_t address, uint8_t* buffer, uint16_t length, uint16_t tries, bool verify);
  ProviderResult parallelWrite(uint16_t address, const uint8_t* buffer, uint16_t length, uint16_t tries,
                               bool verify);
  ProviderResult serialRead(uint8_t* buffer, uint16_t* count, uint16_t timeoutMs);
  ProviderResult serialWrite(const uint8_t* buffer, uint16_t* count, uint16_t timeoutMs);
  ProviderResult serialAmount(uint16_t command, uint16_t* amount);
  ProviderResult providerCommand(PscBlock* block);
  // Closes the remote path and takes the link down (DestroyPath).
  void closeRemotePath();

  // Module access requests (the provider's own VRS_ functions).
  VrsResult moduleInfo(VrsModuleInfo* info, uint16_t timeoutMs);
  VrsResult moduleStatus(VrsModuleStatus* status, uint16_t timeoutMs);
  VrsResult readArea(uint16_t command, uint16_t offset, uint8_t* buffer, uint16_t length, uint16_t timeoutMs);
  VrsResult writeArea(uint16_t command, uint16_t offset, const uint8_t* buffer, uint16_t length,
                      uint16_t timeoutMs);
  VrsResult receiveMail(Mail* mail, uint16_t timeoutMs);
  VrsResult sendMail(const Mail* mail, uint16_t timeoutMs);
  VrsResult byteRequest(uint16_t command, uint8_t value, uint16_t timeoutMs);
  VrsResult setDpramSize(uint16_t size);

  // The link.
  ProviderResult PathConnect();
  void PathDisconnect();
  // One exchange: the request lies in the frame buffer, the reply replaces
  // it; every local failure leaves a status-only reply.
  void PathTransact(uint32_t waitLimitMs);

  uint16_t maxFrame() const { return MaxFrame_; }
  // Keep-alive frames sent on the current link (0 without one).
  unsigned keepAliveFrames() const { return alive_ ? alive_->framesSent() : 0; }

 private:
  ProviderResult openChannel(const uint8_t* request, uint16_t requestLength);
  ProviderResult closeChannel(uint16_t command);
  ProviderResult readPiece(uint16_t address, uint8_t* buffer, uint16_t count, uint16_t tries, bool verify);
  ProviderResult writePiece(uint16_t address, const uint8_t* buffer, uint16_t count, uint16_t tries, bool verify);
  ProviderResult serialReadPiece(uint8_t* buffer, uint16_t ask, uint16_t timeoutMs, uint16_t* got);
  ProviderResult serialWritePiece(const uint8_t* buffer, uint16_t count, uint16_t timeoutMs, uint16_t* accepted,
                                  bool* statusOnly);
  // Sends the request written with w and waits the given limit.
  void exchange(RequestWriter& w, uint32_t waitLimitMs);
  void setStatusOnly(uint16_t status);
  uint16_t replyLength() const { return getBe16(frame_.data()); }
  // The frame PathTransact left: a received reply or a local status.
  Reply reply() const { return Reply({frame_.data(), replyLength()}); }
  uint32_t latency() const { return config.Latency; }

  net::TcpClient socket_;
  std::timed_mutex lock_;
  std::unique_ptr<AliveThread> alive_;
  std::unique_ptr<std::array<uint8_t, kFrameBufferSize>> frameStore_;
  std::array<uint8_t, kFrameBufferSize>& frame_;
  uint32_t previousStart_ = 0;
  uint32_t delayOwed_ = 0;
  uint16_t MaxFrame_ = 0;
};

}  // namespace zym::ethpath

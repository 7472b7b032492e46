// "remote-server": the remote path server that the Ethernet provider talks
// to. It offers numbered parallel paths (a module's 4096-byte dual-port
// memory) and serial paths (a byte stream) through the request/reply protocol
// on TCP, answers the discovery broadcast on UDP at the same port number, and
// can misbehave on request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "sim/tcp_server.h"
#include "sim/udp_endpoint.h"

namespace zym::sim {

// The module side of a parallel path.
class DualPortMemory {
 public:
  static constexpr uint16_t kSize = 4096;
  static constexpr uint16_t kModuleRegister = 0xFFF;
  virtual ~DualPortMemory() = default;
  // address + length lies inside the window (the server checks).
  virtual void read(uint16_t address, uint8_t* out, uint16_t length) = 0;
  virtual void write(uint16_t address, const uint8_t* data, uint16_t length) = 0;
  // Waits up to timeout until the module register differs from seen.
  virtual bool waitModuleRegister(uint8_t seen, std::chrono::milliseconds timeout) = 0;
  virtual void setResetLine(bool high) { (void)high; }
  virtual void setLed(uint8_t state) { (void)state; }
};

// Memory without a module behind it; writeModule() plays the module's part.
class PlainDualPortMemory : public DualPortMemory {
 public:
  PlainDualPortMemory() : bytes_(kSize, 0) {}
  void read(uint16_t address, uint8_t* out, uint16_t length) override;
  void write(uint16_t address, const uint8_t* data, uint16_t length) override;
  bool waitModuleRegister(uint8_t seen, std::chrono::milliseconds timeout) override;
  void setResetLine(bool high) override;
  bool resetLine() const;
  // Called after every write of the host, with the memory unlocked.
  std::function<void(uint16_t address, uint16_t length)> onHostWrite;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint8_t> bytes_;
  bool resetLine_ = true;
};

// The device side of a serial path: a byte stream.
class SerialDevice {
 public:
  virtual ~SerialDevice() = default;
  virtual bool open(uint32_t baud, uint8_t dataBits, uint8_t parity, uint8_t stopBits) = 0;
  virtual void close() = 0;
  // Bytes from the device: waits up to timeout until buf is full; returns
  // how many arrived.
  virtual size_t read(std::span<uint8_t> buf, std::chrono::milliseconds timeout) = 0;
  // Bytes to the device; returns how many it took.
  virtual size_t write(std::span<const uint8_t> data, std::chrono::milliseconds timeout) = 0;
  virtual size_t inAmount() = 0;
  virtual size_t outAmount() = 0;
};

// A serial device whose output a test queues and whose input it keeps; with
// echo, whatever it hears it sends back.
class QueuedSerialDevice : public SerialDevice {
 public:
  explicit QueuedSerialDevice(bool echo = false) : echo_(echo) {}
  bool open(uint32_t baud, uint8_t dataBits, uint8_t parity, uint8_t stopBits) override;
  void close() override;
  size_t read(std::span<uint8_t> buf, std::chrono::milliseconds timeout) override;
  size_t write(std::span<const uint8_t> data, std::chrono::milliseconds timeout) override;
  size_t inAmount() override;
  size_t outAmount() override { return 0; }
  void queue(std::span<const uint8_t> bytes);
  std::vector<uint8_t> heard() const;
  bool isOpen() const;
  uint32_t baud() const;

 protected:
  // Drops what waits to be read (a device that starts afresh on open or close).
  void clearQueued();

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<uint8_t> out_;
  std::vector<uint8_t> heard_;
  bool echo_;
  bool open_ = false;
  uint32_t baud_ = 0;
};

// Misbehaviour on request; every field may change while the server runs.
struct RemoteFaults {
  // Reply to these commands with a bare status.
  std::map<uint16_t, uint16_t> statusOnly;
  // Lengthen (or shorten) the reply payload of these commands by this many bytes.
  std::map<uint16_t, int> payloadDelta;
  // Write this value into the reply's length word (the bytes stay as built).
  std::map<uint16_t, uint16_t> lengthWord;
  // Wait this long before replying to these commands.
  std::map<uint16_t, std::chrono::milliseconds> delay;
  // Send the first half of the reply, then close the connection.
  std::set<uint16_t> closeMidReply;
  // Send every reply one byte per write.
  bool splitReplies = false;
  // Send the reply to these commands twice, in one write: the second frame
  // is one that no request asked for.
  std::set<uint16_t> unaskedFrameAfter;
  // Serial reads answer this many bytes more than asked.
  uint16_t oversizeSerial = 0;
  // Provider command 2 is answered 1: this server cannot wait.
  bool cannotWait = false;
};

class RemoteServer {
 public:
  // Numbers of a request as it arrived.
  struct Request {
    uint16_t command;
    std::vector<uint8_t> payload;
  };

  RemoteServer();
  ~RemoteServer();
  RemoteServer(const RemoteServer&) = delete;
  RemoteServer& operator=(const RemoteServer&) = delete;

  void addParallelPath(uint32_t number, std::string name, std::shared_ptr<DualPortMemory> memory);
  void addSerialPath(uint32_t number, std::string name, std::shared_ptr<SerialDevice> device);
  void setHostName(std::string name);
  // Largest frame the server takes and sends (learnt by clients at open).
  void setMaxFrame(uint16_t maxFrame);
  // The VRS_ functions answered yes to provider command 5 (default: all).
  void setServedFunctions(std::set<std::string> names);
  void setFaults(const RemoteFaults& faults);

  // TCP on 127.0.0.1:port (0: ephemeral); with discovery, UDP on the same
  // port number bound to any address.
  bool start(uint16_t port = 0, bool discovery = true, std::string* error = nullptr);
  void stop();
  uint16_t port() const { return tcp_.port(); }

  unsigned keepAliveFrames() const;
  unsigned connections() const { return tcp_.accepted(); }
  unsigned activeConnections() const { return tcp_.active(); }
  // Requests received so far (keep-alive frames not included).
  std::vector<Request> requests() const;
  void clearRequests();

 private:
  struct Path;
  class Session;
  friend class Session;
  void serve(TcpServer::Connection& connection);
  void answerDiscovery(const UdpEndpoint::Datagram& datagram, UdpEndpoint& endpoint);
  std::shared_ptr<Path> findPath(uint32_t number) const;

  mutable std::mutex mutex_;
  std::map<uint32_t, std::shared_ptr<Path>> paths_;
  std::string hostName_ = "remote-sim";
  uint16_t maxFrame_ = 1024;
  std::set<std::string> served_;
  bool servedAll_ = true;
  RemoteFaults faults_;
  unsigned keepAlives_ = 0;
  std::vector<Request> requests_;
  TcpServer tcp_;
  UdpEndpoint udp_;
};

}  // namespace zym::sim

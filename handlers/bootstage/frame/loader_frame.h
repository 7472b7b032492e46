// What the boot-loader and RAM-loader module handlers share: the arguments
// of Initialise, the router binding, the packets and how one is sent, the
// reading of one answer byte, and the texts they report.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "handlers/loader_answer.h"
#include "handlers/router_binder.h"
#include "zym/handler.h"

namespace zym::loader {

// Packets; every multi-byte value high byte first, each closed by the two's
// complement of the 8-bit sum of the bytes before it.
std::vector<uint8_t> dataPacket(const FwRecord& record);  // 02 len addr(4) data sum
std::vector<uint8_t> goToRamLoaderPacket(uint32_t packets);  // 05 count(2) sum
std::vector<uint8_t> endPacket(uint32_t packets);            // 01 count(2) sum
uint8_t packetChecksum(std::span<const uint8_t> bytes);

// Time-outs handed to the router.
inline constexpr uint16_t kPacketWriteTimeoutMs = 100;
inline constexpr uint16_t kEndPacketWriteTimeoutMs = 0;  // one attempt, no wait
inline constexpr uint16_t kSyncTimeoutMs = 1000;
inline constexpr uint16_t kAnswerTimeoutMs = 10000;
// Dropping stale input: each read takes only what is reported waiting, and
// at most this many reads are made before a packet.
inline constexpr uint16_t kDropReadTimeoutMs = 1;
inline constexpr int kDropRounds = 16;
// The output of a sent packet must drain within the time the packet takes at
// 9600 baud (10 bits a byte) plus this margin.
inline constexpr uint32_t kDrainMarginMs = 1000;
uint32_t drainCeilingMs(size_t packetBytes);

class HandlerFrame {
 public:
  enum class Read { Byte, Nothing, Failed };

  // Starts a download: keeps the arguments, clears the counters and releases
  // a binding that an unfinished download left behind.
  void initialise(FwRecordCallback next, HandlerMessageCallback message, TpPath* path);

  void report(const char* text) const;
  // Binds the router ("Could not initialise transport router!" or
  // "Transport provider interface loaded!").
  bool bindRouter();
  void releaseRouter();
  // Asks the record source for the next record into record()
  // ("Could not retrieve firmware record!").
  bool nextRecord();
  // Writes the whole packet and waits until the output has drained
  // ("TP_SerialWrite() failed!", "TP_SerialGetOutAmount() failed!").
  bool send(std::span<const uint8_t> packet, uint16_t writeTimeoutMs);
  // Reads one answer byte ("TP_SerialRead() failed!" on Failed).
  Read readByte(uint8_t* byte, uint16_t timeoutMs);
  // Reads and drops whatever waits in the input: the loader's answers carry
  // nothing that ties them to their packet, so a byte that is already there
  // when a packet is about to go out (a line glitch after a reset or break, an
  // answer sent twice) would be taken as that packet's answer
  // ("TP_SerialRead() failed!" when the input cannot be asked or read).
  bool dropWaiting();
  // Reads what arrives within timeoutMs into *bytes (appended; at most 64
  // bytes a call). Nothing added: the line stayed quiet that long. False
  // when the read failed ("TP_SerialRead() failed!").
  bool readBehind(std::vector<uint8_t>* bytes, uint16_t timeoutMs);

  const FwRecord& record() const { return record_; }
  uint32_t packets() const { return packets_; }
  void countPacket() { ++packets_; }
  uint32_t bytesTransferred() const { return bytes_; }
  void addBytes(uint32_t n) { bytes_ += n; }

 private:
  FwRecordCallback next_ = nullptr;
  HandlerMessageCallback message_ = nullptr;
  TpPath* path_ = nullptr;
  FwRecord record_{};
  uint32_t packets_ = 0;
  uint32_t bytes_ = 0;
};

// Texts of both handlers.
namespace text {
inline constexpr const char* kRouterFailed = "Could not initialise transport router!";
inline constexpr const char* kRouterLoaded = "Transport provider interface loaded!";
inline constexpr const char* kReadFailed = "TP_SerialRead() failed!";
inline constexpr const char* kNotStarted = "Firmware loader did not start!";
inline constexpr const char* kBadSync = "Firmware loader did not respond properly!";
inline constexpr const char* kNoRecord = "Could not retrieve firmware record!";
inline constexpr const char* kWriteFailed = "TP_SerialWrite() failed!";
inline constexpr const char* kOutAmountFailed = "TP_SerialGetOutAmount() failed!";
inline constexpr const char* kMoreTime = "Firmware loader asked for more time";
inline constexpr const char* kPacketNaked = "Firmware loader NAKed the packet!";
inline constexpr const char* kNoAnswer = "Firmware loader did not respond!";
inline constexpr const char* kGoNaked = "Firmware loader NAKed GO_TO_RAMLOADER request!";
inline constexpr const char* kGoNoAnswer = "Firmware loader did not respond to GO_TO_RAMLOADER request!";
inline constexpr const char* kCompleted = "Download completed successfully!";
inline constexpr const char* kInvalidState = "Invalid state detected!";
}  // namespace text

// Answers of the boot loader.
inline constexpr uint8_t kSyncByte = 0xAA;
inline constexpr uint8_t kAccepted = kLoaderAccepted;
inline constexpr uint8_t kMoreTime = kLoaderMoreTime;

}  // namespace zym::loader

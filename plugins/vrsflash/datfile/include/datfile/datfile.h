// Mailbox-command files (.dat): a list of named mails, each written as its
// 32 header bytes and its data bytes in hexadecimal.
//
//   # comment
//   Set baud rate
//   00 01 ...  (32 header bytes) ;
//   05 ;        (data bytes, or a line that starts with ";" for none)
//
// The reader is strict where a lenient reading would send a module something
// the file did not say: a token that is not hexadecimal, a command longer than
// one mail or more commands than the table holds refuse the whole file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CMailboxCommand {
 public:
  static constexpr int kHeaderBytes = 32;
  static constexpr int kMaxDataBytes = 256;
  static constexpr int kMaxBytes = kHeaderBytes + kMaxDataBytes;  // one mail
  static constexpr size_t kMaxNameLength = 255;

  virtual ~CMailboxCommand() = default;

  int32_t byteCount = 0;
  // Bytes 0-31: the mail header as sixteen 16-bit words, high byte first;
  // then the mail data.
  std::array<uint8_t, 512> bytes{};
  std::string name;
};

class CDATFile {
 public:
  static constexpr int kMaxCommands = 1024;

  enum class Status {
    Ok,
    CannotOpen,
    TooManyCommands,  // a complete command beyond kMaxCommands
    CommandTooLong,   // more than CMailboxCommand::kMaxBytes bytes
    BadToken,         // a token with a character that is not a hex digit
  };

  virtual ~CDATFile() = default;

  // Reads the file; false only when it cannot be opened. A refused file
  // (status() tells why) leaves no commands.
  bool Read(const std::string& fileName);
  // Parses file contents from memory. Empties the table first.
  Status Parse(std::string_view text);

  int count() const { return static_cast<int>(commands_.size()); }
  const CMailboxCommand& command(int index) const { return commands_.at(static_cast<size_t>(index)); }
  Status status() const { return status_; }
  // 1-based line of the refusal (0 when none).
  int errorLine() const { return errorLine_; }

 private:
  std::vector<CMailboxCommand> commands_;
  Status status_ = Status::Ok;
  int errorLine_ = 0;
};

const char* datStatusText(CDATFile::Status s);

// The listing of a file's commands: a header line, a rule, then
// "index<TAB>byte count<TAB>name" per command.
std::vector<std::string> datListingLines(const CDATFile& file);

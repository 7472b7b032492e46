/*
 * Turns the text of a command file into a table of commands, and the table into listing lines.
 * Read takes in the whole file and hands it to Parse, which goes line by line through three
 * states: a name, header lines up to one that ends in ';', then data lines up to one that starts
 * or ends with ';'. The lambdas in Parse share its state, the command being built and the line
 * number. A refusal empties the table, so callers see the complete commands of an accepted file or
 * none.
 */
#include "datfile/datfile.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ';' separates tokens too, so "00;01" gives two bytes. Whether a ';' also ends a section is
// decided in Parse from its place in the line.
bool isSeparator(char c) { return c == ' ' || c == '\t' || c == ';'; }

enum class ReadState { Name, Header, Data };

}  // namespace

bool CDATFile::Read(const std::string& fileName) {
  commands_.clear();
  // Binary mode keeps the bytes as stored, so Parse drops the carriage returns itself on each
  // platform.
  std::ifstream in(fileName, std::ios::binary);
  if (!in) {
    status_ = Status::CannotOpen;
    errorLine_ = 0;
    return false;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Parse(text);
  return true;
}

CDATFile::Status CDATFile::Parse(std::string_view text) {
  commands_.clear();
  status_ = Status::Ok;
  errorLine_ = 0;

  ReadState state = ReadState::Name;
  CMailboxCommand current;
  int lineNo = 0;

  auto refuse = [&](Status why) {
    commands_.clear();
    status_ = why;
    errorLine_ = lineNo;
    return why;
  };
  // Appends the line's byte tokens; false (with the status set) on a refusal.
  auto appendBytes = [&](std::string_view line) -> bool {
    size_t i = 0;
    while (i < line.size()) {
      if (isSeparator(line[i])) {
        ++i;
        continue;
      }
      unsigned value = 0;
      for (; i < line.size() && !isSeparator(line[i]); ++i) {
        const int d = hexDigit(line[i]);
        if (d < 0) {
          refuse(Status::BadToken);
          return false;
        }
        // Token "1ff" goes 0x1, 0x1F, 0x1FF and keeps 0xFF.
        value = ((value << 4) | static_cast<unsigned>(d)) & 0xFFu;  // only the low 8 bits count
      }
      // Tested before the store, so the highest index written is 287; the 289th byte refuses the
      // file.
      if (current.byteCount >= CMailboxCommand::kMaxBytes) {
        refuse(Status::CommandTooLong);
        return false;
      }
      current.bytes[static_cast<size_t>(current.byteCount++)] = static_cast<uint8_t>(value);
    }
    return true;
  };
  auto endCommand = [&]() -> bool {
    // The limit is tested only when a command is complete, so an unfinished one after the 1024th
    // does not refuse the file.
    if (static_cast<int>(commands_.size()) >= kMaxCommands) {
      refuse(Status::TooManyCommands);
      return false;
    }
    commands_.push_back(current);
    state = ReadState::Name;
    return true;
  };

  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    // Done before the blank test, so that a blank CRLF line is skipped as well. The front() and
    // back() calls below rely on the line not being empty.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;

    switch (state) {
      case ReadState::Name:
        current = CMailboxCommand();
        current.name = std::string(line.substr(0, CMailboxCommand::kMaxNameLength));
        state = ReadState::Header;
        break;
      case ReadState::Header:
        if (!appendBytes(line)) return status_;
        // Only the very last character counts: a ';' followed by a space leaves the header open.
        // The number of header bytes is not checked, and data bytes follow on directly in the same
        // array.
        if (line.back() == ';') state = ReadState::Data;
        break;
      case ReadState::Data:
        if (line.front() == ';') {
          if (!endCommand()) return status_;
          break;
        }
        if (!appendBytes(line)) return status_;
        if (line.back() == ';' && !endCommand()) return status_;
        break;
    }
  }
  // A command still open at the end of the file is not counted.
  return status_;
}

const char* datStatusText(CDATFile::Status s) {
  switch (s) {
    case CDATFile::Status::Ok: return "no error";
    case CDATFile::Status::CannotOpen: return "cannot open the file";
    // This limit and the one in the next text are written out, so they must change together with
    // kMaxCommands and kMaxBytes.
    case CDATFile::Status::TooManyCommands: return "more than 1024 commands";
    case CDATFile::Status::CommandTooLong: return "a command longer than 288 bytes";
    case CDATFile::Status::BadToken: return "a token that is not a hexadecimal number";
  }
  return "unknown";
}

std::vector<std::string> datListingLines(const CDATFile& file) {
  std::vector<std::string> lines;
  lines.reserve(static_cast<size_t>(file.count()) + 2);
  lines.emplace_back("Index\tSize\tName");
  lines.emplace_back(std::string(37, '-'));
  for (int i = 0; i < file.count(); ++i) {
    const CMailboxCommand& c = file.command(i);
    lines.push_back(std::to_string(i) + "\t" + std::to_string(c.byteCount) + "\t" + c.name);
  }
  return lines;
}

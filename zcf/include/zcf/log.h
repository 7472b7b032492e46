// A log with listeners; one lock serialises them when several threads log.
#pragma once

#include <mutex>
#include <string_view>
#include <vector>

namespace zym::zcf {

class LogListener {
 public:
  explicit LogListener(int threshold) : threshold_(threshold) {}
  virtual ~LogListener() = default;
  int threshold() const { return threshold_; }
  virtual void write(std::string_view text) = 0;
  virtual void write(std::u16string_view text) = 0;

 private:
  int threshold_;
};

class Log {
 public:
  // Listeners are not owned; they get messages in the order they were added.
  void addListener(LogListener* listener);
  void removeListener(LogListener* listener);

  // Formats into 4095 characters (0x80000003 and an empty text when it does
  // not fit), appends a line feed and hands the text to every listener whose
  // threshold is not above `level`.
  bool message(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  bool message16(int level, std::u16string_view text);

 private:
  std::mutex lock_;
  std::vector<LogListener*> listeners_;
};

}  // namespace zym::zcf

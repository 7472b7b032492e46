// The module side of a configuration download: a mail handler that logs every
// mail (configuration commands are ready-made mails) and answers each with
// its own header, MsgInfo bits 14 and 15 cleared, and no data. On request it
// refuses a mail, by its number in the log, with bit 15, bit 14 or the
// MsgInfo 0x0F01, or leaves it unanswered.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "sim/smodule.h"

namespace zym::sim {

enum class ConfigRefusal { Bit15, Bit14, Info0F01 };

struct ConfigMailsFaults {
  std::map<unsigned, ConfigRefusal> refuse;  // mail number (1-based) -> how
  std::set<unsigned> silent;                 // mail numbers left unanswered
};

class ConfigMails {
 public:
  void attach(SModule& module);
  std::optional<Mail> handle(const Mail& request);
  void setFaults(const ConfigMailsFaults& faults);
  std::vector<Mail> mails() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  ConfigMailsFaults faults_;
  std::vector<Mail> mails_;
};

}  // namespace zym::sim

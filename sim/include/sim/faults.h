// Fault injection for simulated peers: each outgoing block may be dropped,
// corrupted, delayed, or end the connection, by chance or on a given block.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/channel.h"

namespace zym::sim {

class StopSignal;

struct Faults {
  // Chance per outgoing block, 0..1.
  double drop = 0;
  double corrupt = 0;
  double delay = 0;
  double close = 0;
  std::chrono::milliseconds delayBy{200};
  // The n-th outgoing block (1-based) surely gets the fault; 0 = never.
  unsigned dropAt = 0;
  unsigned corruptAt = 0;
  unsigned delayAt = 0;
  unsigned closeAt = 0;
  uint64_t seed = 1;  // same seed, same faults

  // What happened so far.
  unsigned blocks = 0;
  unsigned dropped = 0;
  unsigned corrupted = 0;
  unsigned delayed = 0;
  unsigned closed = 0;

  bool any() const {
    return drop > 0 || corrupt > 0 || delay > 0 || close > 0 || dropAt || corruptAt || delayAt || closeAt;
  }
};

// The keys that parseFaults takes, one per line, for a peer's --help.
const char* faultKeysHelp();

struct FaultOutcome {
  bool send = true;    // false: the block is dropped (or the link closes)
  bool close = false;  // the peer should close its end now, sending nothing
  std::chrono::milliseconds delay{0};
};

// Decides the fate of one outgoing block and corrupts it in place when that
// is chosen (one byte gets a non-zero XOR). Not thread-safe: one Faults per
// sending thread.
FaultOutcome applyFaults(Faults& faults, std::vector<uint8_t>& block);

// Applies the faults to block and writes what survives to channel, sleeping
// the delay (cut short by stop). Returns the outcome; the caller closes the
// link when outcome.close is set.
FaultOutcome sendWithFaults(ByteChannel& channel, Faults& faults, std::vector<uint8_t> block,
                            const StopSignal* stop, Millis writeTimeout, IoResult* written = nullptr);

// "drop=0.1,corrupt=0.05,delay=0.2,delay-ms=500,close-at=7,seed=3"
// Keys: drop corrupt delay close (chances), drop-at corrupt-at delay-at
// close-at (block numbers), delay-ms, seed.
bool parseFaults(std::string_view spec, Faults& faults, std::string* error = nullptr);

// One item of a fault list: "key=value", or a bare "key" (hasValue false).
struct FaultItem {
  std::string_view text;  // as written, for messages
  std::string_view key;
  std::string_view value;
  bool hasValue = false;
};

// Walks a comma-separated fault list, skipping empty items, and hands each
// item to `take`, which returns an empty text when it took the item and the
// reason otherwise. The first refusal ends the walk with
// `fault "<item>": <reason>` in *error. Every peer's --faults parser is built
// on this, so they split and report alike.
bool walkFaultItems(std::string_view spec, const std::function<std::string(const FaultItem&)>& take,
                    std::string* error);

// A whole number in a fault value: decimal, or hexadecimal after "0x";
// nothing when the text is no such number or exceeds max.
std::optional<unsigned long> faultNumber(std::string_view text, unsigned long max = 0xFFFFFFFFul);

// The noisy line every serial peer offers, "lose=N[:SEED]": one frame in N
// is lost, drawn from a generator seeded with SEED (default 1, so the same
// N and seed lose the same frames). Takes the value after "lose=" into oneIn
// and seed; returns an empty text, or the reason it is no such value (an N
// below least is refused too).
std::string takeLoseFault(std::string_view value, unsigned least, unsigned& oneIn, uint64_t& seed);

// One draw of a noisy line: true one time in oneIn (never when oneIn is 0).
// state starts as the seed and steps with every draw (splitmix64), so a seed
// loses the same frames on every machine.
bool loseOneIn(uint64_t& state, unsigned oneIn);

// The numbered reply faults that the serial peers share: duplicate-at=N,
// stray-at=N and late-at=N (replies counted from 1, each key may repeat),
// late-all (every reply late), and late-ms=MS, which holds for every late-at
// and late-all whatever its place in the list. F has the sets duplicateReply
// and strayBefore, the map lateReply and the optional lateAll.
template <class F>
class NumberedReplyFaults {
 public:
  NumberedReplyFaults(F& faults, std::chrono::milliseconds lateBy) : faults_(faults), lateBy_(lateBy) {}

  // Empty when the item was taken; "unknown fault" for a key of another kind.
  std::string take(const FaultItem& item) {
    if (item.key == "late-all") {
      if (item.hasValue) return "takes no value (late-ms says how late)";
      lateAll_ = true;
      return {};
    }
    if (!item.hasValue) return "expected key=value";
    const auto n = faultNumber(item.value);
    if (!n) return "expected a whole number";
    if (item.key == "late-ms") {
      lateBy_ = std::chrono::milliseconds(*n);
      return {};
    }
    const bool numbered = item.key == "duplicate-at" || item.key == "stray-at" || item.key == "late-at";
    if (!numbered) return "unknown fault";
    if (*n == 0) return "replies are counted from 1";
    const auto at = static_cast<unsigned>(*n);
    if (item.key == "duplicate-at") faults_.duplicateReply.insert(at);
    else if (item.key == "stray-at") faults_.strayBefore.insert(at);
    else late_.push_back(at);
    return {};
  }
  // Gives each late-at the last late-ms.
  void finish() {
    for (unsigned at : late_) faults_.lateReply[at] = lateBy_;
    if (lateAll_) faults_.lateAll = lateBy_;
  }

 private:
  F& faults_;
  std::chrono::milliseconds lateBy_;
  std::vector<unsigned> late_;
  bool lateAll_ = false;
};

}  // namespace zym::sim

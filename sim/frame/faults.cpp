/*
 * Decides which outgoing blocks are lost, damaged, delayed or cut off, and reads the text that
 * sets this up. A spec is split by walkFaultItems and stored by parseFaults; sendWithFaults then
 * passes each block through applyFaults before writing it. The caller owns the Faults object,
 * whose block number drives both the fixed positions and the chances, so the same seed and the
 * same order of blocks give the same faults.
 */
#include "sim/faults.h"

#include <charconv>
#include <cstdlib>
#include <thread>

#include "sim/stop_signal.h"

namespace zym::sim {
namespace {

// splitmix64 over a state derived from the seed and the block number, so a
// run is repeatable without keeping generator state in Faults.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A uniform number in [0,1) for one (block, purpose) pair.
double chance(const Faults& f, unsigned purpose) {
  // The shift leaves the low byte free for the purpose, so the draws for one block differ: block 3
  // with purpose 2 mixes in 0x302.
  uint64_t r = mix(mix(f.seed) ^ (uint64_t{f.blocks} << 8) ^ purpose);
  // Keeps the top 53 bits, as many as a double holds exactly. The result stays below 1, so a
  // probability of 1 hits every time.
  return static_cast<double>(r >> 11) * 0x1.0p-53;
}

bool hits(const Faults& f, double probability, unsigned at, unsigned purpose) {
  // Zero means no fixed position, since blocks are counted from 1.
  return (at != 0 && f.blocks == at) || (probability > 0 && chance(f, purpose) < probability);
}

}  // namespace

FaultOutcome applyFaults(Faults& f, std::vector<uint8_t>& block) {
  // Counted before the tests, so that they see the number of the current block.
  ++f.blocks;
  FaultOutcome out;
  // Close is tested before drop, and both return early, so such a block is neither corrupted nor
  // delayed and adds to one counter.
  if (hits(f, f.close, f.closeAt, 1)) {
    ++f.closed;
    out.send = false;
    out.close = true;
    return out;
  }
  if (hits(f, f.drop, f.dropAt, 2)) {
    ++f.dropped;
    out.send = false;
    return out;
  }
  // The empty test also keeps the modulo below from dividing by zero.
  if (!block.empty() && hits(f, f.corrupt, f.corruptAt, 3)) {
    ++f.corrupted;
    uint64_t r = mix(mix(f.seed) ^ (uint64_t{f.blocks} << 8) ^ 4);
    uint8_t flip = static_cast<uint8_t>(r);
    // The low byte of r is the flip mask and the higher bits pick the position: r = 0x1205 with 16
    // bytes flips byte 2 by 0x05. A zero mask would change nothing, hence 0xFF.
    block[(r >> 8) % block.size()] ^= flip ? flip : 0xFF;
  }
  if (hits(f, f.delay, f.delayAt, 5)) {
    ++f.delayed;
    out.delay = f.delayBy;
  }
  return out;
}

// Returns the faults chosen, not whether the write worked; that is told through written alone.
// Acting on close is left to the caller.
FaultOutcome sendWithFaults(ByteChannel& channel, Faults& faults, std::vector<uint8_t> block, const StopSignal* stop,
                            Millis writeTimeout, IoResult* written) {
  FaultOutcome out = applyFaults(faults, block);
  if (written) *written = {};
  if (!out.send) return out;
  if (out.delay.count() > 0) {
    if (stop) {
      // If the sleep is cut short, the block is given up unwritten, with written still cleared.
      if (!stop->sleepFor(out.delay)) return out;
    } else {
      std::this_thread::sleep_for(out.delay);
    }
  }
  IoResult r = channel.write(block, writeTimeout);
  if (written) *written = r;
  return out;
}

const char* faultKeysHelp() {
  return "  drop, corrupt, delay, close             chance per outgoing block, 0 to 1\n"
         "  drop-at, corrupt-at, delay-at, close-at that block (counted from 1) surely gets the fault\n"
         "  delay-ms                                how long a delay lasts, in ms (default 200)\n"
         "  seed                                    seed of the chances (default 1: same seed, same faults)\n";
}

// An empty string from take accepts the item, other text is the reason for refusal and ends the
// walk. Empty items are skipped, so "drop=0.1,,seed=7" yields two.
bool walkFaultItems(std::string_view spec, const std::function<std::string(const FaultItem&)>& take,
                    std::string* error) {
  while (!spec.empty()) {
    const size_t comma = spec.find(',');
    FaultItem item;
    item.text = spec.substr(0, comma);
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    if (item.text.empty()) continue;
    const size_t eq = item.text.find('=');
    item.hasValue = eq != std::string_view::npos;
    item.key = item.text.substr(0, eq);
    if (item.hasValue) item.value = item.text.substr(eq + 1);
    const std::string why = take(item);
    if (why.empty()) continue;
    if (error) *error = "fault \"" + std::string(item.text) + "\": " + why;
    return false;
  }
  return true;
}

// The whole text must be a number: "0x1F" gives 31, while a bare "0x" stays decimal and is refused
// at the x.
std::optional<unsigned long> faultNumber(std::string_view text, unsigned long max) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  unsigned long n = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n, base);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || n > max) return std::nullopt;
  return n;
}

// The state advances even when oneIn is 0, and a oneIn of 1 loses everything.
bool loseOneIn(uint64_t& state, unsigned oneIn) {
  const uint64_t z = mix(state);
  state += 0x9E3779B97F4A7C15ull;
  return oneIn != 0 && z % oneIn == 0;
}

// "8:3" means one in 8 with seed 3, and "8" alone takes seed 1. Both outputs stay untouched on an
// error.
std::string takeLoseFault(std::string_view value, unsigned least, unsigned& oneIn, uint64_t& seed) {
  const size_t colon = value.find(':');
  const auto n = faultNumber(value.substr(0, colon));
  const auto s = colon == std::string_view::npos ? std::optional<unsigned long>{1} : faultNumber(value.substr(colon + 1));
  if (!n || !s) return "expected N or N:SEED";
  if (*n < least) return "one in " + std::to_string(least) + " or more";
  oneIn = static_cast<unsigned>(*n);
  seed = *s;
  return {};
}

// Items are stored as they are read, so those before a refused one remain in f.
bool parseFaults(std::string_view spec, Faults& f, std::string* error) {
  return walkFaultItems(
      spec,
      [&f](const FaultItem& item) -> std::string {
        if (!item.hasValue) return "expected key=value";
        const std::string_view key = item.key;
        if (key == "drop" || key == "corrupt" || key == "delay" || key == "close") {
          const std::string value(item.value);
          char* end = nullptr;
          const double p = std::strtod(value.c_str(), &end);
          // Written as a negated range so that "nan", which strtod accepts, is refused too.
          if (value.empty() || *end || !(p >= 0 && p <= 1)) return "expected a chance from 0 to 1";
          (key == "drop" ? f.drop : key == "corrupt" ? f.corrupt : key == "delay" ? f.delay : f.close) = p;
          return {};
        }
        const auto n = faultNumber(item.value);
        if (!n) return "expected a whole number";
        if (key == "drop-at") f.dropAt = static_cast<unsigned>(*n);
        else if (key == "corrupt-at") f.corruptAt = static_cast<unsigned>(*n);
        else if (key == "delay-at") f.delayAt = static_cast<unsigned>(*n);
        else if (key == "close-at") f.closeAt = static_cast<unsigned>(*n);
        else if (key == "delay-ms") f.delayBy = std::chrono::milliseconds(*n);
        else if (key == "seed") f.seed = *n;
        else return "unknown fault";
        return {};
      },
      error);
}

}  // namespace zym::sim

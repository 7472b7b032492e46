// Judging a loader's one-byte acceptance by what follows it on the line.
//
// The boot loader answers GO_TO_RAMLOADER, and the started RAM loader the
// two-stage plug-in's RAM-loader frame, with one byte that names no request:
// a second answer to what went before, or a line glitch, arriving just after
// the request went out reads as the acceptance, with the loader's real answer
// right behind it. So an acceptance counts only when the line stays quiet for
// kAcceptanceQuietMs behind the last byte received, and what arrives in that
// time is judged as a whole: any refusal fails, a last byte 0xFE means the
// loader wants more time and its final answer is still to come.
//
// The judge keeps no clock of its own: the caller says when it read what and
// up to when it has read everything, so the boot-loader handler (blocking
// reads) and the plug-in (a look at the line per host step) judge alike, and a
// step that runs late only makes the judge wait longer.
#pragma once

#include <cstdint>
#include <span>

namespace zym {

// The loaders' answers to a packet or request.
inline constexpr uint8_t kLoaderAccepted = 0x00;
inline constexpr uint8_t kLoaderMoreTime = 0xFE;  // anything else refuses
// A few byte times at 9600 baud and a margin for the loader's own delay
// between two bytes it sends.
inline constexpr uint64_t kAcceptanceQuietMs = 100;
// A line that still sends this long after the acceptance never went quiet.
inline constexpr uint64_t kAcceptanceWatchMs = 800;

class AcceptanceJudge {
 public:
  enum class Verdict {
    Open,        // not quiet long enough yet: look at the line again
    Accepted,    // quiet behind acceptances only
    MoreTime,    // the last byte asked for more time: wait for the next answer
    Refused,     // a refusal came behind the acceptance
    NeverQuiet,  // acceptances without end: no answer to rely on
  };

  // Whether the request allows the loader to ask for more time; where it
  // does not, 0xFE refuses like any other byte.
  enum class MoreTimeAnswer { Allowed, Refuses };

  // acceptedAtMs: when the acceptance was read.
  explicit AcceptanceJudge(uint64_t acceptedAtMs, MoreTimeAnswer moreTime = MoreTimeAnswer::Allowed)
      : acceptedAt_(acceptedAtMs), lastAt_(acceptedAtMs), moreTimeAllowed_(moreTime == MoreTimeAnswer::Allowed) {}

  // Bytes read behind the acceptance; readAtMs is taken once the read is
  // done (they came at or before it).
  void heard(std::span<const uint8_t> bytes, uint64_t readAtMs);
  // The verdict once every byte that came up to watchedToMs has been heard:
  // a time taken before the caller last looked at the line and found nothing
  // more, or the end of a read that waited that long and found nothing.
  Verdict verdict(uint64_t watchedToMs) const;
  // How much longer after nowMs the line must stay quiet (0: it has).
  uint64_t quietLeftMs(uint64_t nowMs) const;

 private:
  uint64_t acceptedAt_;
  uint64_t lastAt_;
  bool moreTimeAllowed_;
  bool refused_ = false;
  bool moreTime_ = false;
};

}  // namespace zym

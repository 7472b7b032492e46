/*
 * Folds the bytes read behind an acceptance into two flags and the time of the latest read; the
 * verdict and the remaining quiet time are computed from these alone.
 */
#include "handlers/loader_answer.h"

namespace zym {

void AcceptanceJudge::heard(std::span<const uint8_t> bytes, uint64_t readAtMs) {
  if (bytes.empty()) return;
  for (uint8_t b : bytes) {
    // A refusal sticks, while a later 0x00 cancels a request for more time: FE 00 leaves neither
    // flag set.
    if (b == kLoaderMoreTime && moreTimeAllowed_) moreTime_ = true;
    else if (b == kLoaderAccepted) moreTime_ = false;
    else refused_ = true;
  }
  if (readAtMs > lastAt_) lastAt_ = readAtMs;
}

AcceptanceJudge::Verdict AcceptanceJudge::verdict(uint64_t watchedToMs) const {
  if (refused_) return Verdict::Refused;
  if (moreTime_) return Verdict::MoreTime;
  // A byte read after watchedToMs leaves the quiet behind it unproven.
  if (watchedToMs >= lastAt_ && watchedToMs - lastAt_ >= kAcceptanceQuietMs) return Verdict::Accepted;
  // Accepted at 1000 with a byte every 50 ms, this is reached at 1800.
  if (watchedToMs >= acceptedAt_ && watchedToMs - acceptedAt_ >= kAcceptanceWatchMs) return Verdict::NeverQuiet;
  return Verdict::Open;
}

uint64_t AcceptanceJudge::quietLeftMs(uint64_t nowMs) const {
  const uint64_t quietAt = lastAt_ + kAcceptanceQuietMs;
  return nowMs >= quietAt ? 0 : quietAt - nowMs;
}

}  // namespace zym

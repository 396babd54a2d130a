#include "clockjump.h"

#include <algorithm>

namespace quibrano {
namespace {

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

}  // namespace

TickSeconds ClockJumpWatch::Observe(int64_t localMs, int64_t monotonicMs) {
  TickSeconds t;
  t.nowSecond = FloorDiv(localMs, 1000);
  t.replayFrom = t.replayTo = t.nowSecond;
  if (!seen_) {
    seen_ = true;
    evaluatedUpTo_ = t.nowSecond;
    holding_ = false;
  } else {
    const int64_t lastSecond = FloorDiv(lastLocalMs_, 1000);
    t.driftMs = (localMs - lastLocalMs_) - (monotonicMs - lastMonotonicMs_);
    if (t.driftMs > kBoundMs || t.driftMs < -kBoundMs) {
      t.jump = JumpKind::TooLarge;
      holding_ = false;
      evaluatedUpTo_ = t.nowSecond;
    } else if (t.driftMs >= kThresholdMs) {
      t.jump = JumpKind::Ahead;
      // Seconds evaluated before a step back are not evaluated again.
      t.replayFrom = std::min(std::max(lastSecond, evaluatedUpTo_) + 1, t.nowSecond);
    } else if (t.driftMs <= -kThresholdMs) {
      t.jump = JumpKind::Back;
      holding_ = true;
    }
  }
  lastLocalMs_ = localMs;
  lastMonotonicMs_ = monotonicMs;

  if (t.replayTo > t.replayFrom) evaluatedUpTo_ = std::max(evaluatedUpTo_, t.replayTo - 1);
  if (holding_ && t.nowSecond > evaluatedUpTo_) holding_ = false;
  t.evaluateNow = !holding_;
  evaluatedUpTo_ = std::max(evaluatedUpTo_, t.nowSecond);
  return t;
}

void ClockJumpWatch::Forget() { *this = ClockJumpWatch(); }

}  // namespace quibrano

// Holds the local wall clock against the monotonic clock from tick to tick,
// so a jump of local time (a daylight-saving change, a corrected system
// clock) is told apart from a tick that is merely late.
#pragma once

#include <cstdint>

namespace quibrano {

enum class JumpKind : uint8_t {
  None,      // local time moved as the monotonic clock did
  Ahead,     // forward within the bounds: the skipped seconds are evaluated late
  Back,      // back within the bounds: seconds already evaluated are not again
  TooLarge,  // more than the bounds either way (a clock set by hand): no replay
};

struct TickSeconds {
  JumpKind jump = JumpKind::None;
  int64_t driftMs = 0;     // how much further local time moved than real time did
  int64_t nowSecond = 0;   // the tick's local second, counted from local midnight of day 0
  int64_t replayFrom = 0;  // local seconds [replayFrom, replayTo) to evaluate late, in order
  int64_t replayTo = 0;
  bool evaluateNow = true;  // false while the tick's second was already evaluated
};

class ClockJumpWatch {
 public:
  // A jump smaller than this is clock noise (a slewing correction, the
  // moment between two readings) and counts as none.
  static constexpr int64_t kThresholdMs = 250;
  // Local time that jumps further than this either way is not replayed.
  static constexpr int64_t kBoundMs = 2 * 3600 * 1000;

  // Once per tick, with the tick's local time (milliseconds since local
  // midnight of day 0) and a monotonic reading. The first call after
  // construction or Forget() sees no jump.
  TickSeconds Observe(int64_t localMs, int64_t monotonicMs);

  // As at start-up: nothing seen, nothing evaluated.
  void Forget();

 private:
  bool seen_ = false;
  int64_t lastLocalMs_ = 0;
  int64_t lastMonotonicMs_ = 0;
  int64_t evaluatedUpTo_ = 0;  // the latest local second evaluated
  bool holding_ = false;       // after a step back, until local time passes evaluatedUpTo_
};

}  // namespace quibrano

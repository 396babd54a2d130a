#include "secondtick.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "clock.h"
#include "clockjump.h"
#include "datetime.h"
#include "randomswitching.h"
#include "relaywriter.h"
#include "store.h"
#include "suntimes.h"
#include "timerprograms.h"

namespace quibrano {
namespace {

constexpr int32_t kTicksPerMinute = 60;
constexpr int64_t kSecondsPerDay = 86'400;

// A count loaded from a file may already stand at the top of the range; it
// stays there rather than overflowing.
int32_t CountUp(int32_t value) {
  return value == std::numeric_limits<int32_t>::max() ? value : value + 1;
}

// Characters 7 and 8 of the time text, counting from 1; fewer when the text
// is shorter.
std::string SecondsOf(const std::string& timeText) {
  return timeText.size() > 6 ? timeText.substr(6, 2) : std::string();
}

std::string Decimal(int64_t n) {
  char digits[24];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

// "3600.000 s", without the locale.
std::string DurationText(int64_t ms) {
  std::string millis = Decimal(ms % 1000 + 1000).substr(1);
  return Decimal(ms / 1000) + "." + millis + " s";
}

std::string SkippedText(const TickSeconds& t) {
  return Decimal(t.replayTo - t.replayFrom) + " skipped second(s) evaluated late";
}

// What the journal says about a jump of the local clock or a stretch
// without ticks; empty when there is nothing to say.
std::string GapNote(const TickSeconds& t) {
  const std::string held = "no tick for " + DurationText(t.sinceLastMs) + " (the process was held)";
  const std::string tooLong = ", more than two hours: not caught up";
  if (t.jump == JumpKind::None) {
    switch (t.gap) {
      case GapKind::Held: return held + ": " + SkippedText(t);
      case GapKind::TooLong: return held + tooLong;
      case GapKind::None: break;
    }
    return {};
  }
  const int64_t size = t.driftMs < 0 ? -t.driftMs : t.driftMs;
  std::string note = std::string("local time ") + (t.driftMs < 0 ? "went back by " : "jumped ahead by ") +
                     DurationText(size);
  switch (t.jump) {
    case JumpKind::Ahead:
      if (t.gap == GapKind::TooLong) return note + " after " + held + tooLong;
      return note + ": " + SkippedText(t);
    case JumpKind::Back:
      return note + ": seconds already evaluated are not evaluated again";
    case JumpKind::TooLarge:
      return note + (t.driftMs < 0 ? ", more than two hours: evaluated afresh" : tooLong);
    case JumpKind::None: break;
  }
  return note;
}

// The moments a tick evaluates, in order: the local seconds the watch on
// local time hands out (for the typed times) merged with the instants the
// watch on real time hands out (for the sun's), a local second and the
// instant that shows it taken together. The tick's own moment comes last.
std::vector<ProgramMoment> TickMoments(const TickSeconds& local, const TickSeconds& real, LocalTime now) {
  std::vector<int64_t> seconds;
  for (int64_t s = local.replayFrom; s < local.replayTo; ++s) seconds.push_back(s);
  if (local.evaluateNow) seconds.push_back(local.nowSecond);
  std::vector<int64_t> instants;
  for (int64_t u = real.replayFrom; u < real.replayTo; ++u) instants.push_back(u);
  if (real.evaluateNow) instants.push_back(real.nowSecond);

  std::vector<ProgramMoment> moments;
  size_t next = 0;
  const auto typedOnly = [&moments](int64_t s) {
    moments.push_back({InstantOfLocalSecond(s), 0, true, false});
  };
  for (const int64_t u : instants) {
    const LocalTime shown = u == real.nowSecond ? now : LocalTimeOfUtcMs(u * 1000);
    const int64_t s = shown.day * kSecondsPerDay + shown.ms / 1000;
    // Local seconds without an instant of their own (skipped by the spring
    // change) come in their place in the order.
    while (next < seconds.size() && seconds[next] < s) typedOnly(seconds[next++]);
    const bool typed = next < seconds.size() && seconds[next] == s;
    if (typed) ++next;
    moments.push_back({InstantOfLocalSecond(s), u, typed, true});
  }
  while (next < seconds.size()) typedOnly(seconds[next++]);
  return moments;
}

}  // namespace

TickResult SecondTick(Store& store, TickHistory& history) {
  for (auto& timer : store.SecondsTimer) timer.Elapsed = CountUp(timer.Elapsed);

  const Clock& clock = GetClock();
  if (history.clockEpoch != ClockEpoch()) {
    history = TickHistory{};
    history.clockEpoch = ClockEpoch();
  }
  store.WeekdayIndex = WeekdayOf(DateOf(clock.Now()));
  store.WeekdayName = WeekdayName(store.WeekdayIndex);
  // The monotonic clock is read next to the reading of the time of day that
  // the jump watch compares with it.
  const int64_t monotonicMs = clock.MonotonicMs();
  const ClockReading reading = clock.Read();
  const LocalTime now = reading.local;
  store.NowTime = TimeOfDayOf(now);
  store.NowDate = DateOf(clock.Now());

  TickResult result;
  result.texts.dateLine = store.WeekdayName + " ,  " + DateText(store.NowDate);
  result.texts.timeLine = TimeText(store.NowTime);
  store.SecondsText = SecondsOf(result.texts.timeLine);

  // Counted in ticks since start-up, not from the clock's minute. A count
  // past the minute (only ever set from outside) wraps at once instead of
  // climbing towards overflow.
  if (static_cast<int64_t>(store.SecondCount) + 1 >= kTicksPerMinute) {
    store.SecondCount = 0;
    store.MinuteFlag = true;
  } else {
    ++store.SecondCount;
  }

  const TickSeconds seconds = history.watch.Observe(now.day * kMsPerDay + now.ms, monotonicMs);
  if (std::string note = GapNote(seconds); !note.empty()) result.notes.push_back(std::move(note));
  const TickSeconds instants = history.instants.Observe(reading.utcMs, monotonicMs);
  const std::vector<ProgramMoment> moments = TickMoments(seconds, instants, now);
  // The tick's own moment is the last one when there is one to evaluate.
  const int64_t nowSecond = now.day * kSecondsPerDay + now.ms / 1000;
  const bool hasNow = !moments.empty() && static_cast<int64_t>(moments.back().local.date) * kSecondsPerDay +
                                                  moments.back().local.second == nowSecond &&
                      (seconds.evaluateNow || instants.evaluateNow);
  const size_t late = moments.size() - (hasNow ? 1 : 0);
  for (size_t i = 0; i < late; ++i) Append(result.changes, EvaluateTimerProgramsAt(store, moments[i], true));
  // The first tick of a day: its missing sun events are journaled once and
  // relays on holiday are let go before the day's programs act.
  const auto today = static_cast<int64_t>(store.NowDate);
  for (std::string& note : NoteSunDay(store, today)) result.notes.push_back(std::move(note));
  Append(result.changes, SwitchOffForHoliday(store, today));
  if (hasNow) Append(result.changes, EvaluateTimerProgramsAt(store, moments.back(), false));

  if (seconds.jump != JumpKind::None || seconds.gap != GapKind::None || seconds.replayTo > seconds.replayFrom)
    ClockPulseAfterJump(history.pulse, seconds.nowSecond,
                        seconds.jump != JumpKind::TooLarge && seconds.gap != GapKind::TooLong);
  Append(result.changes, EvaluateClockPulse(store, history.pulse));
  Append(result.changes, EvaluateSecondsTimers(store));
  Append(result.changes, EvaluateRandomSwitching(store));

  if (store.RemoteState == ClosePending) {
    result.closeServer = true;
    store.RemoteState = Idle;
  }
  return result;
}

void StartTicks(TickHistory& history) {
  history = TickHistory{};
  history.clockEpoch = ClockEpoch();
  const Clock& clock = GetClock();
  const int64_t monotonicMs = clock.MonotonicMs();
  const ClockReading reading = clock.Read();
  history.watch.Observe(reading.local.day * kMsPerDay + reading.local.ms, monotonicMs);
  history.instants.Observe(reading.utcMs, monotonicMs);
}

RelayChanges EvaluateSecondsTimers(Store& store) {
  RelayWriter writer(store);
  const auto cause = [] { return RelayCause{CauseKind::SecondsTimer, 0, {}, false}; };
  for (uint8_t r = 0; r < kRelays; ++r) {
    if (store.Modes(r) != SecTimer) continue;
    SecondsTimerRecord& timer = store.SecondsTimer[r];
    if (timer.StartAfter == timer.Elapsed) writer.Write(r, true, cause);
    if (timer.EndAfter == timer.Elapsed) {
      writer.Write(r, false, cause);
      if (timer.Repeat == 1) timer.Elapsed = -1;
    }
  }
  RelayChanges changes;
  writer.AppendTo(changes);
  return changes;
}

}  // namespace quibrano

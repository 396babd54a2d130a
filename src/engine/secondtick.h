// The second tick: snapshot, status texts, and the time rules in order.
#pragma once

#include <string>
#include <vector>

#include "clockjump.h"
#include "clockpulse.h"
#include "relaycause.h"
#include "store.h"

namespace quibrano {

struct StatusTexts {
  std::string dateLine;  // the status line's date: WeekdayName + " ,  " + date text
  std::string timeLine;  // the status line's time text
};

// What one tick did, for the window, the server and the journal.
struct TickResult {
  StatusTexts texts;
  RelayChanges changes;      // in the order they were made
  bool closeServer = false;  // the pending drop ends: the caller closes the server
  std::vector<std::string> notes;  // jumps of the local clock and held stretches, for the journal
};

// What the tick remembers from one tick to the next. A default one is the
// history as at start-up: the next tick takes the clock as it finds it, with
// no earlier tick to compare against. A tick also starts afresh after
// SetClock.
struct TickHistory {
  ClockJumpWatch watch;     // local time: the typed times and the clock pulse
  ClockJumpWatch instants;  // real time: the times that follow the sun
  uint64_t clockEpoch = 0;  // the clock the watch has seen
  ClockPulseState pulse;
};

// The tick: Elapsed counting, snapshot, status texts, SecondsText,
// SecondCount/MinuteFlag, then the rules: timer programs, clock pulse,
// seconds timers, random switching; last the server's pending close
// (RemoteState ClosePending becomes Idle and closeServer is set).
//
// The local clock is held against the monotonic clock. When local time has
// jumped ahead by up to two hours, the timer programs first evaluate the
// skipped local seconds in order (their changes marked caught up) and the
// clock pulse owes one pulse per skipped minute; when it went back, seconds
// already evaluated are not evaluated by the programs again and the pulse
// pauses. A larger jump is not replayed. The times that follow the sun
// are instants: they are held against the instants already evaluated in the
// same way, so a change of the clocks neither skips nor repeats them, and
// one in the repeated autumn hour acts at its real instant. The same catch-up holds for
// seconds that got no tick because the process was held (SIGSTOP, a
// suspended machine): any gap of up to two hours since the last second
// evaluated is evaluated in order. Every jump, and every gap long enough to
// be more than a late tick, adds a note.
TickResult SecondTick(Store& store, TickHistory& history);

// The run starts now: the local seconds from here on are the ticks' to
// evaluate, so a first tick that comes late (the process held while it
// started) catches up the instants it missed.
void StartTicks(TickHistory& history);

RelayChanges EvaluateSecondsTimers(Store& store);

}  // namespace quibrano

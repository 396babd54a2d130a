// The second tick: snapshot, status texts, and the time rules in order.
#pragma once

#include <string>
#include <vector>

#include "clockpulse.h"
#include "relaycause.h"

namespace quibrano {

struct StatusTexts {
  std::string dateLine;  // Label10: WeekdayName + " ,  " + date text
  std::string timeLine;  // Label11: time text
};

// What one tick did, for the window, the server and the journal.
struct TickResult {
  StatusTexts texts;
  RelayChanges changes;      // in the order they were made
  bool closeServer = false;  // the pending drop ends: the caller closes the server
  std::vector<std::string> notes;  // jumps of the local clock, for the journal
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
// pauses. A larger jump is not replayed. Every jump adds a note.
TickResult SecondTick();

// As at start-up: the next tick takes the clock as it finds it, with no
// earlier tick to compare against. A tick also starts afresh after SetClock.
void ForgetTickHistory();

RelayChanges EvaluateSecondsTimers();

}  // namespace quibrano

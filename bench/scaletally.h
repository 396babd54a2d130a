// What one toggle command did, read from what the board's line and the MQTT
// client saw: how often the relay's bit changed on the line (once is right;
// none is a lost command, two or more a doubled one), how many states were
// published for it, and its two delays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quibrano::bench {

// A relay byte on the line that differs from the one before it.
struct LineChange {
  double ms = 0;  // SteadyMs when the board read it
  uint8_t relays = 0;
};

// A relay's state as the client received it.
struct StateMessage {
  double ms = 0;
  bool on = false;
};

struct ToggleOutcome {
  int flips = 0;   // changes of the relay's bit on the line within the window
  int states = 0;  // states published for the relay within the window
  // Command to the first change to the commanded state on the line, and
  // that change to the first commanded state at the client; NaN when none.
  double toByteMs;
  double toStateMs;
};

// line: one board's changes in time order (the first one is what the board
// started with); states: one relay's messages in time order. relay 0..5 was
// commanded at commandMs to become `on`; only what falls in [fromMs, toMs)
// counts, and no other command for this relay falls in that window.
ToggleOutcome TallyToggle(const std::vector<LineChange>& line, const std::vector<StateMessage>& states, int relay,
                          double commandMs, bool on, double fromMs, double toMs);

// Poll cycles a board's line never saw: every gap between two relay bytes
// longer than one and a half cycles counts the cycles that fit in it
// beyond the first (a gap of two cycles is one missed).
int MissedCycles(const std::vector<double>& gapsMs, double cycleMs);

// The relay byte of a board's change line ("relays 0x05: 1=on 2=off 3=on
// ..."); -1 when the line is another kind.
int RelayByteOfLine(const std::string& line);

}  // namespace quibrano::bench

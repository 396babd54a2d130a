// Why a relay changed: carried with every change of a relay bit, so the
// journal (and anything else watching the relays) can say what switched it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quibrano {

enum class CauseKind : uint8_t {
  TButton,       // the relay's T button in the window
  TimerProgram,  // index: program 1..6; detail: "Mo-Fr, 07:00:00-22:00:00"
  InputLogic,    // detail: the mode's text, "IF  K1", "IF  K1 AND K2", ...
  SecondsTimer,
  RandomWindow,  // index: window 1..3
  ClockPulse,
  Remote,        // detail: the client's address, "192.0.2.7:50123"
  Mqtt,
  Reset,
  Load,
  Restored,      // [relays] restore: a Toggle relay as it was before the program last ended
  Holiday,       // a holiday of the relay began while its program or random window held it on
  Web,           // detail: the page's or script's address, "192.0.2.7"
};

constexpr int kCauseKinds = 13;

struct RelayCause {
  CauseKind kind = CauseKind::Load;
  int index = 0;        // program or window number, counted from 1; 0 where none
  std::string detail;   // see CauseKind
  bool caughtUp = false;  // a program instant evaluated late, after the clock jumped ahead

  friend bool operator==(const RelayCause&, const RelayCause&) = default;
};

struct RelayChange {
  int relay = 0;  // 0..5
  bool on = false;
  RelayCause cause;

  friend bool operator==(const RelayChange&, const RelayChange&) = default;
};

using RelayChanges = std::vector<RelayChange>;

// The kind of cause in words, as the journal and /metrics name it: "T
// button", "timer program", "input logic", ... "web".
const char* CauseName(CauseKind kind);

// The cause as the journal writes it: "T button", "timer program 2 (Mo-Fr,
// 07:00:00-22:00:00)", "input logic (IF  K1)", "seconds timer",
// "random window 3", "clock pulse", "remote 192.0.2.7:50123", "MQTT",
// "RESET", "load", "restored", "web 192.0.2.7"; a caught-up program instant ends in ", caught up".
std::string CauseText(const RelayCause& cause);

// The changes between two relay words (bits 0..5 only), all with one cause.
RelayChanges ChangesBetween(uint8_t before, uint8_t after, const RelayCause& cause);

}  // namespace quibrano

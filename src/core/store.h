// The program store: every table and run-time value of the controller, in
// four parts by owner. The program makes one (in main) and hands it, or the
// part a function needs, by reference, so a signature says what a function
// touches; tests make a fresh one per case. Only the GUI thread touches it,
// so nothing here is locked.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "sunrules.h"

namespace quibrano {

constexpr int kRelays = 6;
constexpr int kSlots = 6;    // timer programs per relay
constexpr int kWindows = 3;  // random windows per relay
constexpr int kTableRows = 18;
// The tables are eleven columns wide on paper; only columns 0..5 are ever
// used or carried by the configuration file, so six are held.
constexpr int kTableCols = 6;

// Values of Modes[r]: the item index of the relay's mode list.
enum RelayMode : int32_t {
  Toggle = 0,
  Timer = 1,
  IfK1 = 2,
  IfK2 = 3,
  IfK1AndK2 = 4,
  IfK1OrK2 = 5,
  IfK1NorK2 = 6,
  IfK1XorK2 = 7,
  SecTimer = 8,
  Random = 9,
  ClockPulse = 10,
};

// Values of RemoteState.
enum RemoteStateValue : int32_t {
  Idle = 0,
  DropRequested = 1,
  Refused = 2,
  LoggedIn = 3,
  ClosePending = 4,
};

struct SecondsTimerRecord {
  int32_t Repeat = 0;
  int32_t StartAfter = 0;
  int32_t EndAfter = 0;
  int32_t Elapsed = 0;
};

using IntRows = std::array<std::array<int32_t, kTableCols>, kTableRows>;
using TimeRows = std::array<std::array<double, kTableCols>, kTableRows>;
template <typename T>
using PerWindow = std::array<std::array<T, kWindows>, kRelays>;

// What the configuration holds and the editor changes: the relay programs
// (the configuration file), the sun-following times and holidays (its
// companion rules file) and the place they are computed for
// (quibrano.conf). Whoever changes the rules or the place calls
// ForgetSunDay so the day's times are computed again.
struct Tables {
  IntRows IntTable{};    // rows 0-5 Modes (+spare), 6-11 SelectedProgram (+spare), 12-17 ProgramDay
  TimeRows TimeTable{};  // rows 0-5 ProgramDate, 6-11 ProgramStart, 12-17 ProgramEnd
  std::array<SecondsTimerRecord, kRelays> SecondsTimer{};  // Elapsed is run time only
  PerWindow<int32_t> RandomSel{};  // column 0 is SelectedWindow, 1-2 spare
  PerWindow<int32_t> MaxMinutes{};
  PerWindow<double> WindowStart{};
  PerWindow<double> WindowEnd{};
  SunRules Rules;
  std::optional<Place> Location;
  // Where the tables are loaded from and saved to.
  std::string ConfigName;

  // Named views into the tables, as the rest of the program speaks of them.
  int32_t& Modes(int r) { return IntTable[r][0]; }
  int32_t& SelectedProgram(int r) { return IntTable[6 + r][0]; }
  int32_t& ProgramDay(int r, int p) { return IntTable[12 + r][p]; }
  double& ProgramDate(int r, int p) { return TimeTable[r][p]; }
  double& ProgramStart(int r, int p) { return TimeTable[6 + r][p]; }
  double& ProgramEnd(int r, int p) { return TimeTable[12 + r][p]; }
  int32_t& SelectedWindow(int r) { return RandomSel[r][0]; }
  int32_t Modes(int r) const { return IntTable[r][0]; }
  int32_t SelectedProgram(int r) const { return IntTable[6 + r][0]; }
  int32_t ProgramDay(int r, int p) const { return IntTable[12 + r][p]; }
  double ProgramDate(int r, int p) const { return TimeTable[r][p]; }
  double ProgramStart(int r, int p) const { return TimeTable[6 + r][p]; }
  double ProgramEnd(int r, int p) const { return TimeTable[12 + r][p]; }
  int32_t SelectedWindow(int r) const { return RandomSel[r][0]; }
};

// The serial link's side: the port, the poll cycle and the inputs as the
// debounce took them.
struct PortState {
  bool K1Closed = false;
  bool K2Closed = false;
  uint8_t Debounce = 0;
  uint8_t PrevInputBits = 0;
  int32_t PollPhase = 0;
  bool AdapterAnswered = false;
  bool PortOpen = false;
  int32_t PortNumber = 0;
  std::string PortSpec;
};

// The remote server's side: its port and password (the settings file) and
// the drop sequence.
struct RemoteSettings {
  std::string Password;
  std::string RemotePort;
  int32_t RemoteState = Idle;
};

// The relays and what the rules carry from one second to the next: the
// relay word, the random countdowns, the second tick's snapshot and
// counters, the day's sun times.
struct RelayState {
  uint8_t RelayWord = 0;
  PerWindow<int32_t> OnCountdown{};
  PerWindow<int32_t> OffCountdown{};
  double NowTime = 0.0;
  double NowDate = 0.0;
  int32_t WeekdayIndex = 0;
  std::string WeekdayName;
  std::string SecondsText;
  int32_t SecondCount = 0;
  bool MinuteFlag = false;
  // The sun times of the days around the last evaluated second;
  // SunNotedDay: the day whose missing events were journaled; HolidayDay:
  // the day whose holiday switch-off ran.
  SunDays SunDay;
  int64_t SunNotedDay = std::numeric_limits<int64_t>::min();
  int64_t HolidayDay = std::numeric_limits<int64_t>::min();
};

// The program store, split by owner. A function takes the part it uses;
// one that works across parts (the rules read the tables and switch the
// relays) takes the whole store.
struct Store : Tables, PortState, RemoteSettings, RelayState {};

// The entries a configuration load sets when it finds no readable file:
// modes, selections, day codes, spare columns, seconds timers and random
// windows 0; program dates today; every program and window time the current
// time of day, read from the clock anew for each entry. PortNumber is left
// alone.
void SetConfigDefaults(Tables& tables);

}  // namespace quibrano

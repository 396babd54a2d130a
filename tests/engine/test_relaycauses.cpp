// Every relay change the engine makes names its cause, and only net changes
// count: a relay set and cleared within one evaluation never reached the board.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "enginetest.h"
#include "modetexts.h"
#include "randomswitching.h"
#include "reset.h"
#include "timerprograms.h"

namespace quibrano {
namespace {

using StringList = std::vector<std::string>;

StringList Lines(const RelayChanges& changes) {
  StringList lines;
  for (const RelayChange& c : changes)
    lines.push_back("relay " + std::to_string(c.relay + 1) + (c.on ? " on: " : " off: ") + CauseText(c.cause));
  return lines;
}

struct CauseCase {
  const char* name;
  std::function<void(Store&)> arrange;  // at Monday 2026-12-14 07:00:00 after StartAt
  std::function<RelayChanges(Store&, TickHistory&)> act;
  StringList expected;
};

class RelayCauses : public EngineTest, public ::testing::WithParamInterface<CauseCase> {};

TEST_P(RelayCauses, EachRuleReportsItsChangesWithTheirCause) {
  StartAt(kMonday, 7, 0, 0);
  for (int r = 0; r < kRelays; ++r)
    for (int p = 0; p < kSlots; ++p) store.ProgramDate(r, p) = EncodeDate(2001, 1, 1);
  GetParam().arrange(store);
  EXPECT_EQ(Lines(GetParam().act(store, history)), GetParam().expected);
}

void Program(Store& store, int r, int p, int32_t day, double start, double end) {
  store.Modes(r) = Timer;
  store.ProgramDay(r, p) = day;
  store.ProgramStart(r, p) = start;
  store.ProgramEnd(r, p) = end;
}

RelayChanges TickChanges(Store& store, TickHistory& history) { return SecondTick(store, history).changes; }

// Every input mode with K1 closed and K2 open, each relay from the opposite state.
void InputModes(Store& store) {
  const int32_t modes[kRelays] = {IfK1, IfK2, IfK1AndK2, IfK1OrK2, IfK1NorK2, IfK1XorK2};
  for (int r = 0; r < kRelays; ++r) store.Modes(r) = modes[r];
  store.K1Closed = true;
  store.RelayWord = 0b010110;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RelayCauses,
    ::testing::Values(
        CauseCase{"TimerProgramWithItsDayAndTimes",
                  [](Store& store) { Program(store, 2, 2, 8, EncodeTime(7, 0, 0), EncodeTime(22, 0, 0)); },
                  TickChanges,
                  {"relay 3 on: timer program 3 (Mo-Fr, 07:00:00-22:00:00)"}},
        CauseCase{"DatedTimerProgramWithItsDate",
                  [](Store& store) {
                    Program(store, 0, 0, 0, EncodeTime(6, 0, 0), EncodeTime(7, 0, 0));
                    store.ProgramDate(0, 0) = EncodeDate(2026, 12, 14);
                    SetRelay(store, 0);
                  },
                  TickChanges,
                  {"relay 1 off: timer program 1 (12/14/26, 06:00:00-07:00:00)"}},
        CauseCase{"TheSlotThatLeftTheRelayOnNamesIt",
                  [](Store& store) {
                    Program(store, 4, 0, 2, EncodeTime(6, 0, 0), EncodeTime(7, 0, 0));
                    Program(store, 4, 1, 10, EncodeTime(7, 0, 0), EncodeTime(9, 0, 0));
                  },
                  TickChanges,
                  {"relay 5 on: timer program 2 (Mo-So, 07:00:00-09:00:00)"}},
        CauseCase{"OnAndOffInOneSecondIsNoChange",
                  [](Store& store) { Program(store, 1, 0, 10, EncodeTime(7, 0, 0), EncodeTime(7, 0, 0)); },
                  TickChanges,
                  {}},
        CauseCase{"InputLogicWithTheModeText", InputModes,
                  [](Store& store, TickHistory&) { return EvaluateInputLogic(store); },
                  {"relay 1 on: input logic (IF  K1)", "relay 2 off: input logic (IF  K2)",
                   "relay 3 off: input logic (IF  K1 AND K2)", "relay 4 on: input logic (IF  K1 OR K2)",
                   "relay 5 off: input logic (IF  K1 NOR K2)", "relay 6 on: input logic (IF  K1 XOR K2)"}},
        CauseCase{"SecondsTimer",
                  [](Store& store) {
                    store.Modes(3) = SecTimer;
                    store.SecondsTimer[3] = {0, 0, 5, -1};
                  },
                  TickChanges,
                  {"relay 4 on: seconds timer"}},
        CauseCase{"RandomWindowCountedFromOne",
                  [](Store& store) {
                    store.Modes(1) = Random;
                    store.MaxMinutes[1][2] = 5;
                    store.WindowStart[1][2] = store.WindowEnd[1][2] = EncodeTime(3, 0, 0);
                    store.OffCountdown[1][2] = 5;
                  },
                  TickChanges,
                  {"relay 2 on: random window 3"}},
        CauseCase{"ClockPulse",
                  [](Store& store) {
                    store.Modes(5) = ClockPulse;
                    store.NowDate = EncodeDate(2026, 12, 14);
                    store.NowTime = EncodeTime(7, 0, 58);
                    store.SecondsText = "58";
                  },
                  [](Store& store, TickHistory& history) { return EvaluateClockPulse(store, history.pulse); },
                  {"relay 6 on: clock pulse"}},
        CauseCase{"ResetSwitchesEveryRelayOff",
                  [](Store& store) { store.RelayWord = 0b11010010; },
                  [](Store& store, TickHistory&) { return RunReset(store); },
                  {"relay 2 off: RESET", "relay 5 off: RESET"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModeTexts, AsTheListsShowThem) {
  const StringList modes = {"Toggle",        "Timer",         "IF  K1",       "IF  K2",
                            "IF  K1 AND K2", "IF  K1 OR K2",  "IF  K1 NOR K2", "IF  K1 XOR K2",
                            "Sec. - Timer",  "Random",        "Uhr - Steuerung"};
  for (int32_t m = 0; m < static_cast<int32_t>(modes.size()); ++m) EXPECT_EQ(ModeText(m), modes[m]);
  EXPECT_EQ(ModeText(-1), "");
  EXPECT_EQ(ModeText(11), "");
  EXPECT_EQ(DayCodeText(0), "Date");
  EXPECT_EQ(DayCodeText(8), "Mo-Fr");
  EXPECT_EQ(DayCodeText(10), "Mo-So");
  EXPECT_EQ(DayCodeText(11), "");
}

}  // namespace
}  // namespace quibrano

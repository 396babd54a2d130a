// Engine tests on a clock that keeps universal time and shows it in the zone
// Europe/Berlin, daylight-saving changes included; every tick's relay
// changes and notes are logged with the local time they were made at.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "clock.h"
#include "datetime.h"
#include "relaycause.h"
#include "relayword.h"
#include "secondtick.h"
#include "store.h"

namespace quibrano {

// The changes of 2027: clocks go from 02:00 to 03:00 on 28 March and from
// 03:00 back to 02:00 on 31 October, both at 01:00 UTC.
constexpr CivilDate kSpringDay{2027, 3, 28};
constexpr CivilDate kAutumnDay{2027, 10, 31};
constexpr CivilDate kSummerDay{2027, 6, 15};  // a Tuesday

// Milliseconds since 1970 UTC of a Berlin wall-clock time in winter (CET,
// UTC+1) or summer time (CEST, UTC+2); the autumn hour exists in both.
inline int64_t BerlinMs(CivilDate d, int h, int m, int s, bool summer) {
  const int64_t days = DaysFromCivil(d) - DaysFromCivil({1970, 1, 1});
  return ((days * 24 + h - (summer ? 2 : 1)) * 60 + m) * 60'000 + s * 1000;
}

// "12:01:00 relay 6 on: clock pulse, caught up"
inline std::string ChangeLine(const std::string& at, const RelayChange& c) {
  return at + " relay " + std::to_string(c.relay + 1) + (c.on ? " on: " : " off: ") + CauseText(c.cause);
}

class ZonedEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    SetClock(&clock_);
    SetRandom(nullptr);
    store.SecondCount = 0;
    for (auto& t : store.SecondsTimer) t.Elapsed = -1;
  }
  void TearDown() override {
    SetClock(nullptr);
  }

  // Ticks land a few tens of milliseconds after the whole second.
  void StartAtUtcMs(int64_t utcMs) { clock_.SetUtcMs(utcMs + 20); }

  // One tick, then a second of real time passes.
  void Tick() {
    const TickResult result = SecondTick(store, history);
    const std::string at = TimeText(store.NowTime);
    for (const RelayChange& c : result.changes) {
      log.push_back(ChangeLine(at, c));
      if (c.relay == 5 && c.on) ++pulses;
    }
    for (const std::string& n : result.notes) notes.push_back(at + " " + n);
    clock_.Advance(1000);
  }

  // Ticks until the clock reaches the instant (UTC milliseconds).
  void RunUntil(int64_t utcMs) {
    while (clock_.UtcMs() < utcMs) Tick();
  }

  // The local clock as milliseconds from local midnight of day 0.
  int64_t LocalMs() const {
    const LocalTime t = clock_.Now();
    return t.day * kMsPerDay + t.ms;
  }

  // A program of relay r, slot p, on every day.
  void EveryDay(int r, int p, double start, double end) {
    store.Modes(r) = Timer;
    store.ProgramDay(r, p) = 10;
    store.ProgramStart(r, p) = start;
    store.ProgramEnd(r, p) = end;
  }

  ZonedFakeClock clock_;
  Store store;
  TickHistory history;
  std::vector<std::string> log;
  std::vector<std::string> notes;
  int64_t pulses = 0;  // switchings on of relay 6
};

}  // namespace quibrano

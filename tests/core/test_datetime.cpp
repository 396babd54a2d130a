#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <thread>

#include "clock.h"
#include "datetime.h"
#include "store.h"

namespace quibrano {
namespace {

TEST(DateTime, DayCountsStartOn30December1899) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(2008, 5, 1), 39569.0);
  EXPECT_EQ(EncodeDate(1899, 12, 29), -1.0);
  const CivilDate d = DecodeDate(46367.75);
  EXPECT_EQ(d.year, 2026);
  EXPECT_EQ(d.month, 12);
  EXPECT_EQ(d.day, 11);
  EXPECT_EQ(WeekdayOf(0), 6);                         // a Saturday
  EXPECT_EQ(WeekdayOf(EncodeDate(2026, 12, 14)), 1);  // a Monday
  EXPECT_STREQ(WeekdayName(WeekdayOf(EncodeDate(2026, 12, 13))), "So");
}

TEST(DateTime, TimeTextIsTwentyFourHourFromTheValueRoundedToTheMillisecond) {
  EXPECT_EQ(TimeText(0.0), "00:00:00");
  EXPECT_EQ(TimeText(0.5), "12:00:00");
  EXPECT_EQ(TimeText(EncodeTime(14, 30, 0)), "14:30:00");
  EXPECT_EQ(TimeText(EncodeTime(23, 59, 59, 999)), "23:59:59");
  // A whole-day part is ignored, and a value a hair below a second shows it.
  EXPECT_EQ(TimeText(39569.0 + EncodeTime(20, 12, 0)), "20:12:00");
  EXPECT_EQ(TimeText(EncodeTime(14, 30, 0) - 1e-12), "14:30:00");
  EXPECT_EQ(TimeText(6.04166666666667E-0001), "14:30:00");
  // Negative values count their fraction away from zero; junk gives midnight.
  EXPECT_EQ(TimeText(-1.5), "12:00:00");
  EXPECT_EQ(TimeText(1e300), "00:00:00");
  EXPECT_EQ(TimeText(__builtin_nan("")), "00:00:00");
}

TEST(DateTime, DateTextFollowsTheLocaleShortDateFormat) {
  EXPECT_EQ(DateText(EncodeDate(2026, 12, 11)), "12/11/26");
  if (std::setlocale(LC_TIME, "de_DE.UTF-8") != nullptr) {
    EXPECT_EQ(DateText(EncodeDate(2026, 12, 11)), "11.12.2026");
    EXPECT_EQ(TimeText(0.75), "18:00:00");
    std::setlocale(LC_TIME, "C.UTF-8");
  }
}

TEST(FakeClockTest, AdvancesAcrossMidnight) {
  FakeClock clock;
  clock.Set({100, static_cast<int32_t>(kMsPerDay - 500)});
  clock.Advance(1000);
  EXPECT_EQ(clock.Now().day, 101);
  EXPECT_EQ(clock.Now().ms, 500);
}

TEST(FakeClockTest, AdvancePassesTimeJumpOnlyStepsTheWallClock) {
  FakeClock clock;
  clock.Set({100, 1000});
  clock.Advance(2500);
  EXPECT_EQ(clock.MonotonicMs(), 2500);
  clock.Jump(-3600'000);
  EXPECT_EQ(clock.MonotonicMs(), 2500);
  EXPECT_EQ(clock.Now().day, 99);
  EXPECT_EQ(clock.Now().ms, kMsPerDay - 3600'000 + 3500);
  ZonedFakeClock zoned;
  zoned.Advance(1000);
  zoned.Jump(5000);
  EXPECT_EQ(zoned.MonotonicMs(), 1000);
  EXPECT_EQ(zoned.UtcMs(), 6000);
}

TEST(SystemClockTest, MonotonicClockMovesWithRealTime) {
  const int64_t before = GetClock().MonotonicMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(GetClock().MonotonicMs() - before, 20);
}

// Universal time shown in Europe/Berlin (the test main's zone), across both
// daylight-saving changes of 2027 and before 1970.
TEST(LocalTimeOfUtcMsTest, FollowsTheZonesChanges) {
  struct Case {
    int64_t utcMs;
    CivilDate date;
    int32_t ms;
  };
  const int64_t spring = (DaysFromCivil({2027, 3, 28}) - DaysFromCivil({1970, 1, 1})) * kMsPerDay;
  const int64_t autumn = (DaysFromCivil({2027, 10, 31}) - DaysFromCivil({1970, 1, 1})) * kMsPerDay;
  const Case cases[] = {
      {spring + 3600'000 - 1, {2027, 3, 28}, 2 * 3600'000 - 1},  // 01:59:59.999 CET
      {spring + 3600'000, {2027, 3, 28}, 3 * 3600'000},          // 03:00 CEST
      {autumn + 3600'000 - 1, {2027, 10, 31}, 3 * 3600'000 - 1},  // 02:59:59.999 CEST
      {autumn + 3600'000, {2027, 10, 31}, 2 * 3600'000},          // 02:00 CET
      {-1, {1970, 1, 1}, 3600'000 - 1},                           // 00:59:59.999 CET
  };
  for (const Case& c : cases) {
    const LocalTime t = LocalTimeOfUtcMs(c.utcMs);
    EXPECT_EQ(t.day, DaysFromCivil(c.date)) << c.utcMs;
    EXPECT_EQ(t.ms, c.ms) << c.utcMs;
  }
}

// A local time back to its instant: the first of a repeated hour's two, the
// jump for a time the spring change skips, the one instant otherwise.
TEST(FirstUtcMsShowingTest, TakesTheFirstInstantAtOrAfterTheLocalTime) {
  struct Case {
    CivilDate date;
    int32_t localMs;
    int64_t utcMsAfterMidnightUtc;  // of the same date
  };
  const Case cases[] = {
      {{2027, 1, 15}, 12 * 3600'000, 11 * 3600'000},                  // CET
      {{2027, 6, 15}, 12 * 3600'000 + 5, 10 * 3600'000 + 5},          // CEST
      {{2027, 3, 28}, 2 * 3600'000 + 30 * 60'000, 3600'000},          // skipped: the jump, 03:00 CEST
      {{2027, 10, 31}, 2 * 3600'000 + 9000, 9000},                    // repeated: the first, CEST
      {{2027, 10, 31}, 3 * 3600'000, 2 * 3600'000},                   // after the change, CET
  };
  for (const Case& c : cases) {
    const int64_t midnightUtc = (DaysFromCivil(c.date) - DaysFromCivil({1970, 1, 1})) * kMsPerDay;
    EXPECT_EQ(FirstUtcMsShowing({DaysFromCivil(c.date), c.localMs}), midnightUtc + c.utcMsAfterMidnightUtc)
        << c.date.month << "/" << c.date.day << " " << c.localMs;
  }
}

TEST(StoreDefaults, TodayAndTheCurrentTimeReadAnewPerEntry) {
  // A clock that moves one second on every reading shows that each
  // time entry takes its own reading.
  class TickingClock : public Clock {
   public:
    LocalTime Now() const override {
      LocalTime t{46367, static_cast<int32_t>(calls_ * 1000)};
      ++calls_;
      return t;
    }
    mutable int calls_ = 0;
  } clock;
  SetClock(&clock);
  Store store;
  store.PortNumber = 5;
  store.IntTable[3][4] = 9;
  store.SecondsTimer[2].Elapsed = 7;
  store.MaxMinutes[1][2] = 4;
  SetConfigDefaults(store);
  SetClock(nullptr);

  EXPECT_EQ(store.PortNumber, 5);
  EXPECT_EQ(store.IntTable[3][4], 0);
  EXPECT_EQ(store.SecondsTimer[2].Elapsed, 0);
  EXPECT_EQ(store.MaxMinutes[1][2], 0);
  EXPECT_EQ(store.ProgramDate(5, 5), 46367.0);
  EXPECT_NE(TimeText(store.ProgramStart(0, 0)), TimeText(store.ProgramStart(0, 1)));
  EXPECT_NE(TimeText(store.WindowStart[0][0]), TimeText(store.WindowEnd[0][0]));
  EXPECT_LT(store.ProgramStart(0, 0), 1.0);
}

}  // namespace
}  // namespace quibrano

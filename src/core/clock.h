// Seams for the clock and the random generator, so the engine can be driven
// through simulated days in tests.
#pragma once

#include <chrono>
#include <cstdint>

namespace quibrano {

// Local date and time as the calendar shows it.
struct LocalTime {
  int64_t day = 0;  // days since 30 December 1899
  int32_t ms = 0;   // milliseconds since local midnight, 0..86399999
};

// A reading of the clock: the local time it shows and the instant it is.
struct ClockReading {
  LocalTime local;
  int64_t utcMs = 0;  // milliseconds since 1970-01-01 00:00:00 UTC
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() const = 0;
  // Now() and the instant it shows, from one reading: in the hour that the
  // autumn change repeats, the local time alone does not say which of the
  // two it is. A clock that keeps only local time shows the first.
  virtual ClockReading Read() const;
  // A clock that only ever moves forward at the pace of real time, whatever
  // is done to the wall clock (steady_clock unless a test says otherwise).
  // Only differences between two readings mean anything.
  virtual int64_t MonotonicMs() const;
};

// The local date and time of an instant given in milliseconds since
// 1970-01-01 00:00:00 UTC, in the time zone of the environment (TZ).
LocalTime LocalTimeOfUtcMs(int64_t utcMs);

// The first instant at which the local clock shows the given time or a later
// one: in a repeated hour the first of the two, in the hour the spring change
// skips the moment of the jump, as the second tick acts on a typed time.
int64_t FirstUtcMsShowing(LocalTime local);

// The clock the program reads: the system's local time unless a test has
// installed another one. SetClock(nullptr) restores the system clock.
const Clock& GetClock();
void SetClock(const Clock* clock);
// Counts the calls of SetClock: what was read from an earlier clock says
// nothing about the current one.
uint64_t ClockEpoch();

// Uniform integers for random switching. Seed() is called with the clock's
// time of day at the start of every evaluation.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual void Seed(uint32_t seed) = 0;
  // A uniform integer from 0 to n - 1; n is at least 1.
  virtual int64_t Below(int64_t n) = 0;
};

RandomSource& GetRandom();
void SetRandom(RandomSource* random);  // nullptr restores the default generator

// A clock that stands still until told to move; for tests and benchmarks.
// It shows the local time it is given, without a time zone.
class FakeClock : public Clock {
 public:
  LocalTime Now() const override { return now_; }
  int64_t MonotonicMs() const override { return monotonic_; }
  // Places the wall clock; the monotonic clock stays where it is.
  void Set(LocalTime t) { now_ = t; }
  // Time passes: both clocks move on by ms milliseconds, across midnight as
  // needed.
  void Advance(int64_t ms);
  // The wall clock is stepped by ms (either way) while no time passes, as
  // when someone corrects the system clock.
  void Jump(int64_t ms);

 private:
  LocalTime now_{};
  int64_t monotonic_ = 0;
};

// A fake clock that keeps universal time and shows it in the local time zone
// (TZ), daylight-saving changes included; for tests and benchmarks.
class ZonedFakeClock : public Clock {
 public:
  LocalTime Now() const override { return LocalTimeOfUtcMs(utcMs_); }
  ClockReading Read() const override { return {Now(), utcMs_}; }
  int64_t MonotonicMs() const override { return monotonic_; }
  // Places the wall clock at milliseconds since 1970-01-01 00:00:00 UTC.
  void SetUtcMs(int64_t utcMs) { utcMs_ = utcMs; }
  int64_t UtcMs() const { return utcMs_; }
  // Time passes: both clocks move on by ms milliseconds.
  void Advance(int64_t ms) {
    utcMs_ += ms;
    monotonic_ += ms;
  }
  // The wall clock is stepped by ms while no time passes.
  void Jump(int64_t ms) { utcMs_ += ms; }

 private:
  int64_t utcMs_ = 0;
  int64_t monotonic_ = 0;
};

}  // namespace quibrano

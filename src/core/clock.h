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

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() const = 0;
  // Milliseconds on a clock that never jumps, for measuring spans (lockouts,
  // idle times); only differences mean anything.
  virtual int64_t MonotonicMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

// The clock the program reads: the system's local time unless a test has
// installed another one. SetClock(nullptr) restores the system clock.
const Clock& GetClock();
void SetClock(const Clock* clock);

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
class FakeClock : public Clock {
 public:
  LocalTime Now() const override { return now_; }
  int64_t MonotonicMs() const override { return monotonicMs_; }
  // Sets the local time only: a wall clock that is set moves no span.
  void Set(LocalTime t) { now_ = t; }
  // Moves on by ms milliseconds, across midnight as needed; the monotonic
  // reading moves with it, but never backwards.
  void Advance(int64_t ms);

 private:
  LocalTime now_{};
  int64_t monotonicMs_ = 0;
};

}  // namespace quibrano

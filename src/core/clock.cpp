#include "clock.h"

#include <chrono>
#include <ctime>
#include <random>

#include "datetime.h"

namespace quibrano {
namespace {

class SystemClock : public Clock {
 public:
  LocalTime Now() const override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return LocalTimeOfUtcMs(static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000);
  }
};

class DefaultRandom : public RandomSource {
 public:
  void Seed(uint32_t seed) override { engine_.seed(seed); }
  int64_t Below(int64_t n) override {
    if (n <= 1) return 0;
    return std::uniform_int_distribution<int64_t>(0, n - 1)(engine_);
  }

 private:
  std::mt19937 engine_{5489u};
};

SystemClock systemClock;
const Clock* currentClock = &systemClock;
uint64_t clockEpoch = 0;
DefaultRandom defaultRandom;
RandomSource* currentRandom = &defaultRandom;

// Floor division, so instants before 1970 fall into the second they belong to.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

}  // namespace

int64_t Clock::MonotonicMs() const {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

LocalTime LocalTimeOfUtcMs(int64_t utcMs) {
  const int64_t seconds = FloorDiv(utcMs, 1000);
  const auto ms = static_cast<int32_t>(utcMs - seconds * 1000);
  const auto sec = static_cast<time_t>(seconds);
  std::tm tm{};
  localtime_r(&sec, &tm);
  LocalTime t;
  t.day = DaysFromCivil({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday});
  // A leap second (zones that count them) is shown as the second before it.
  const int second = tm.tm_sec < 59 ? tm.tm_sec : 59;
  t.ms = ((tm.tm_hour * 60 + tm.tm_min) * 60 + second) * 1000 + ms;
  return t;
}

const Clock& GetClock() { return *currentClock; }
void SetClock(const Clock* clock) {
  currentClock = clock ? clock : &systemClock;
  ++clockEpoch;
}
uint64_t ClockEpoch() { return clockEpoch; }

RandomSource& GetRandom() { return *currentRandom; }
void SetRandom(RandomSource* random) { currentRandom = random ? random : &defaultRandom; }

void FakeClock::Advance(int64_t ms) {
  Jump(ms);
  monotonic_ += ms;
}

void FakeClock::Jump(int64_t ms) {
  int64_t total = now_.ms + ms;
  int64_t days = total / kMsPerDay;
  total %= kMsPerDay;
  if (total < 0) {
    total += kMsPerDay;
    --days;
  }
  now_.day += days;
  now_.ms = static_cast<int32_t>(total);
}

}  // namespace quibrano

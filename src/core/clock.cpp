#include "clock.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>

#include "datetime.h"

namespace quibrano {
namespace {

class SystemClock : public Clock {
 public:
  LocalTime Now() const override { return Read().local; }
  ClockReading Read() const override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const int64_t utcMs = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
    return {LocalTimeOfUtcMs(utcMs), utcMs};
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

// A local time as milliseconds on the same scale as UTC milliseconds, as if
// the zone were UTC.
int64_t LocalScaleMs(LocalTime t) { return (t.day - DaysFromCivil({1970, 1, 1})) * kMsPerDay + t.ms; }

// How far the local clock is ahead of UTC at an instant.
int64_t OffsetMsAt(int64_t utcMs) { return LocalScaleMs(LocalTimeOfUtcMs(utcMs)) - utcMs; }

}  // namespace

ClockReading Clock::Read() const {
  const LocalTime local = Now();
  return {local, FirstUtcMsShowing(local)};
}

int64_t FirstUtcMsShowing(LocalTime local) {
  const int64_t wanted = LocalScaleMs(local);
  // A zone changes its offset at most once within a day of any instant.
  const int64_t offsetBefore = OffsetMsAt(wanted - kMsPerDay);
  const int64_t offsetAfter = OffsetMsAt(wanted + kMsPerDay);
  if (offsetBefore == offsetAfter) return wanted - offsetBefore;  // no change of the clocks near it
  int64_t first = 0;
  bool found = false;
  for (const int64_t offset : {offsetBefore, offsetAfter}) {
    const int64_t utcMs = wanted - offset;
    if (OffsetMsAt(utcMs) + utcMs == wanted && (!found || utcMs < first)) {
      first = utcMs;
      found = true;
    }
  }
  if (found) return first;
  // Skipped by the clock: the jump lies between the two readings, where the
  // local time is ordered; find where it passes the wanted time.
  int64_t lo = wanted - std::max(offsetBefore, offsetAfter);
  int64_t hi = wanted - std::min(offsetBefore, offsetAfter);
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (OffsetMsAt(mid) + mid >= wanted) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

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

/*
 * Fills a Store with the relay programs the benchmarks run. Each loader first resets the store
 * with Fresh and then sets each relay's mode and its slot or window values. Second counts are
 * turned into times of day by SecondsOfDay.
 */
#include "benchprograms.h"

#include "datetime.h"
#include "store.h"

namespace quibrano::bench {
namespace {

constexpr int32_t kEveryDay = 10;

void Fresh(Store& store) {
  store = Store{};
  store.PortNumber = 1;
}

double SecondsOfDay(int64_t seconds) {
  // The modulo wraps counts past a day: 90061 s becomes 3661 s, passed on as 1 h, 1 min, 1 s.
  const int64_t s = seconds % 86400;
  return EncodeTime(static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
}

}  // namespace

void LoadIdlePrograms(Store& store) { Fresh(store); }

void LoadTimerPrograms(Store& store) {
  Fresh(store);
  for (int r = 0; r < kRelays; ++r) {
    store.Modes(r) = Timer;
    for (int p = 0; p < kSlots; ++p) {
      // Each slot gets its own index r*kSlots+p times 2399 s, so index 3 starts at 7197 s
      // (1:59:57) and ends 600 s later.
      const int64_t start = (r * kSlots + p) * 2399;  // spread over the day
      store.ProgramDay(r, p) = kEveryDay;
      store.ProgramStart(r, p) = SecondsOfDay(start);
      store.ProgramEnd(r, p) = SecondsOfDay(start + 600);
    }
  }
}

void LoadRandomWindows(Store& store) {
  Fresh(store);
  for (int r = 0; r < kRelays; ++r) {
    store.Modes(r) = Random;
    for (int w = 0; w < kWindows; ++w) {
      store.MaxMinutes[r][w] = 2 + w;
      store.WindowStart[r][w] = SecondsOfDay(0);
      store.WindowEnd[r][w] = SecondsOfDay(86399);
    }
  }
}

void LoadFollowK1(Store& store) {
  Fresh(store);
  store.Modes(0) = IfK1;
}

}  // namespace quibrano::bench

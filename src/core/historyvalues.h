// What the relays did, per relay and local day: the time on and the
// switches by cause, and the same counted since the history began.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "relaycause.h"
#include "store.h"

namespace quibrano {

struct RelayCount {
  int64_t onMs = 0;  // real time on, whatever the wall clock did
  std::array<uint64_t, kCauseKinds> switches{};  // by CauseKind

  uint64_t Switches() const {
    uint64_t n = 0;
    for (const uint64_t s : switches) n += s;
    return n;
  }
  bool Empty() const { return onMs == 0 && Switches() == 0; }
  friend bool operator==(const RelayCount&, const RelayCount&) = default;
};

struct HistoryDay {
  int64_t day = 0;  // local date, days since 30 December 1899
  std::array<RelayCount, kRelays> relays{};
  friend bool operator==(const HistoryDay&, const HistoryDay&) = default;
};

struct History {
  std::vector<HistoryDay> days;  // oldest first, one entry a day at most
  std::array<RelayCount, kRelays> totals{};
  friend bool operator==(const History&, const History&) = default;
};

// Days kept: today and the 399 before it.
constexpr int kHistoryDays = 400;

}  // namespace quibrano

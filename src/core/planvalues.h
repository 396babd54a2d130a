// What each relay will do over the coming days, as the engine's own rules
// work it out: instants where they are known, a pattern or windows where
// they are not (a seconds timer, the clock pulse, random windows), and the
// inputs a relay follows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "relaycause.h"
#include "store.h"

namespace quibrano {

// One switch at a known instant.
struct PlanSwitch {
  int64_t utcSeconds = 0;       // the instant, seconds since 1970 UTC
  int64_t localDay = 0;         // its local date, days since 30 December 1899
  int32_t localSecond = 0;      // its local time of day, 0..86399
  int32_t utcOffsetSeconds = 0; // the offset from UTC in effect then
  bool on = false;
  RelayCause cause;             // the rule that makes it, as the journal will name it

  friend bool operator==(const PlanSwitch&, const PlanSwitch&) = default;
};

// A random window on one local day: the relay is switched on at random
// inside it, for at most maxMinutes at a time.
struct PlanWindow {
  int64_t localDay = 0;
  int window = 0;        // 1..3
  int32_t start = 0;     // seconds of the day
  int32_t end = 0;       // before start: the window runs past midnight
  int32_t maxMinutes = 0;
  bool holiday = false;  // a holiday of the relay: the window switches nothing on

  friend bool operator==(const PlanWindow&, const PlanWindow&) = default;
};

enum class PlanKind : uint8_t {
  None,          // Toggle: only a person or a client switches it
  Instants,      // timer programs: every switch in the span
  Inputs,        // follows the inputs
  Pattern,       // seconds timer, clock pulse: a pattern and its next switches
  RandomWindows, // random windows
};

struct RelayPlan {
  int32_t mode = Toggle;
  PlanKind kind = PlanKind::None;
  std::string rule;                  // "follows K1 AND K2", "on at second 58, off at second 00, every minute"
  std::vector<PlanSwitch> switches;  // in order; for a pattern only its first ones
  std::vector<PlanWindow> windows;
  std::vector<std::string> notes;    // a sun rule without a location, a day without the event

  friend bool operator==(const RelayPlan&, const RelayPlan&) = default;
};

struct Plan {
  int64_t fromUtcSeconds = 0;  // the instants after this one
  int days = 0;
  bool located = false;        // a place is set for the sun rules
  std::array<RelayPlan, kRelays> relays{};

  friend bool operator==(const Plan&, const Plan&) = default;
};

constexpr int kPlanDaysDefault = 2;
constexpr int kPlanDaysMax = 14;

}  // namespace quibrano

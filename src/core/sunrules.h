// Sun-following times and holidays of the timer programs: what the
// configuration's companion rules file carries, and where the place is.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quibrano {

// The sun's zenith at the event: official 90°50' (upper limb on the horizon,
// refraction included), civil 96°, nautical 102°, astronomical 108°.
enum class Twilight : uint8_t { Official, Civil, Nautical, Astronomical };
constexpr int kTwilights = 4;

// "official", "civil", "nautical", "astronomical": the rules file, the web
// API and the journal all name them so.
const char* TwilightName(Twilight twilight);
std::optional<Twilight> TwilightNamed(std::string_view name);

// A sun time's offset from its event: at most 11:59 either way, so the
// time stays within the half day around the event.
constexpr int32_t kMaxSunOffset = 11 * 3600 + 59 * 60;
// "11:59"
std::string MaxSunOffsetText();

struct Place {
  double latitude = 0.0;   // degrees, north positive
  double longitude = 0.0;  // degrees, east positive
};

// "sunset -00:30": the event and an offset in seconds within kMaxSunOffset.
struct SunOffset {
  bool sunset = false;  // false: sunrise
  int32_t offset = 0;
};

// One of a program's two times. Without `follow` the program's own stored
// time holds and the clamps mean nothing.
struct SunTimeRule {
  std::optional<SunOffset> follow;
  std::optional<int32_t> notBefore;  // seconds of the day
  std::optional<int32_t> notAfter;

  friend bool operator==(const SunTimeRule& a, const SunTimeRule& b) {
    const bool sameFollow = a.follow.has_value() == b.follow.has_value() &&
                            (!a.follow || (a.follow->sunset == b.follow->sunset && a.follow->offset == b.follow->offset));
    return sameFollow && a.notBefore == b.notBefore && a.notAfter == b.notAfter;
  }
  // An offset within the limit and clamps within the day.
  bool Valid() const {
    auto secondOk = [](const std::optional<int32_t>& s) { return !s || (*s >= 0 && *s < 86400); };
    if (follow && (follow->offset < -kMaxSunOffset || follow->offset > kMaxSunOffset)) return false;
    return secondOk(notBefore) && secondOk(notAfter);
  }
};

struct ProgramSunRule {
  SunTimeRule start;
  SunTimeRule end;
  Twilight twilight = Twilight::Official;
  bool FollowsSun() const { return start.follow.has_value() || end.follow.has_value(); }
  friend bool operator==(const ProgramSunRule&, const ProgramSunRule&) = default;
};

// Local dates first..last (whole day counts, inclusive) on which the
// relays in the mask (bit r for relay r) are kept off by their programs and
// random windows.
struct HolidayRange {
  int64_t first = 0;
  int64_t last = 0;
  uint8_t relays = 0;
  friend bool operator==(const HolidayRange&, const HolidayRange&) = default;
};

struct SunRules {
  std::array<std::array<ProgramSunRule, 6>, 6> programs{};
  std::vector<HolidayRange> holidays;

  bool Empty() const {
    if (!holidays.empty()) return false;
    for (const auto& relay : programs)
      for (const auto& p : relay)
        if (p.FollowsSun()) return false;
    return true;
  }
  // Bit r set: relay r has a holiday on that local date.
  uint8_t HolidayRelays(int64_t day) const {
    uint8_t mask = 0;
    for (const auto& h : holidays)
      if (day >= h.first && day <= h.last) mask |= h.relays;
    return mask;
  }
};

// One time of one program for the day it belongs to (the day of its sun
// event): the event plus the offset, held within the clamps, as an instant
// that may fall on the evening before or the morning after.
struct SunTime {
  enum class Kind : uint8_t {
    Stored,    // it does not follow the sun here: the program's typed time holds
    Instant,   // it switches at utcSecond
    NoSwitch,  // no such event that day and no clamp
  };
  // What gave the instant: the sun, or a clamp that held it back.
  enum class By : uint8_t { Sun, NotBefore, NotAfter };
  Kind kind = Kind::Stored;
  By by = By::Sun;
  int64_t utcSecond = 0;  // seconds since 1970-01-01 00:00:00 UTC

  friend bool operator==(const SunTime&, const SunTime&) = default;
};

// The times of every program for one local day.
struct SunDayTimes {
  int64_t day = std::numeric_limits<int64_t>::min();  // none computed yet
  std::array<std::array<SunTime, 6>, 6> start{};
  std::array<std::array<SunTime, 6>, 6> end{};
};

// The days whose instants can fall on the local day of the last evaluated
// second: that day and its two neighbours, each kept at its day modulo 3.
struct SunDays {
  int64_t day = std::numeric_limits<int64_t>::min();  // that local day; none yet
  std::array<SunDayTimes, 3> times{};
};

}  // namespace quibrano

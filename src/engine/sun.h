// Sunrise, sunset and the three twilights for a place and a local date.
// The solar position follows the low-precision equations of the nautical
// almanac offices (mean elements, equation of time, declination), evaluated
// again at the event itself so the result stays within a minute of the
// published tables at any latitude where the event happens.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "sunrules.h"

namespace quibrano {

enum class SunEvent : uint8_t { Sunrise, Sunset };

// Why an event did not happen: the sun stayed above (polar day) or below
// (polar night, or a twilight that never ends) that zenith all day.
enum class SunAllDay : uint8_t { Above, Below };

double ZenithDegrees(Twilight twilight);

// The event on the given local calendar day (days since 30 December 1899)
// in the time zone of the environment, as milliseconds since 1970 UTC,
// rounded to the second. None when the sun does not reach that zenith on
// that day (polar day or night, or a twilight that never ends).
std::optional<int64_t> SunEventUtcMs(const Place& place, int64_t localDay, SunEvent event, Twilight twilight);

// The same as the local wall-clock second of that day, 0..86399.
std::optional<int32_t> SunEventLocalSecond(const Place& place, int64_t localDay, SunEvent event, Twilight twilight);

// Where the sun is all day on a local date when it does not reach the
// twilight's zenith; judged at that day's solar noon.
SunAllDay SunAllDayOn(const Place& place, int64_t localDay, Twilight twilight);

}  // namespace quibrano

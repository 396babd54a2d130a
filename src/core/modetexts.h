// The names of the modes and the day codes, kept here once: the texts of the
// mode list and the day list as the window shows them (which the causes of
// relay changes and the journal use too, so nobody reads them from a
// widget), and the mode keys of the web API.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quibrano {

// "Toggle", "Timer", "IF  K1", ... "Random", "Uhr - Steuerung" for the mode
// values 0..10; empty for a value outside the list.
std::string ModeText(int32_t mode);

// "Date", "So", "Mo", ... "Sa", "Mo-Fr", "Sa-So", "Mo-So" for the day codes
// 0..10; empty for a code outside the list.
std::string DayCodeText(int32_t code);
std::optional<int32_t> DayCodeNamed(std::string_view text);

// "Toggle", "Timer", "IfK1", ... "ClockPulse": the modes 0..10 as the web API
// names them (stable English keys, no blanks); empty outside the list.
std::string ModeKey(int32_t mode);
std::optional<int32_t> ModeKeyNamed(std::string_view key);

// How many modes and day codes there are (0..kModeCount-1, ...).
constexpr int32_t kModeCount = 11;
constexpr int32_t kDayCodeCount = 11;

}  // namespace quibrano

#include "modetexts.h"

#include <array>

namespace quibrano {
namespace {

constexpr std::array<const char*, kModeCount> kModeTexts = {
    "Toggle",        "Timer",        "IF  K1",        "IF  K2",       "IF  K1 AND K2", "IF  K1 OR K2",
    "IF  K1 NOR K2", "IF  K1 XOR K2", "Sec. - Timer", "Random",       "Uhr - Steuerung"};

constexpr std::array<const char*, kModeCount> kModeKeys = {
    "Toggle",    "Timer",     "IfK1",     "IfK2",   "IfK1AndK2", "IfK1OrK2",
    "IfK1NorK2", "IfK1XorK2", "SecTimer", "Random", "ClockPulse"};

constexpr std::array<const char*, kDayCodeCount> kDayTexts = {"Date", "So", "Mo",    "Di",    "Mi",   "Do",
                                                   "Fr",   "Sa", "Mo-Fr", "Sa-So", "Mo-So"};

template <size_t N>
std::string Entry(const std::array<const char*, N>& table, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= N) return {};
  return table[static_cast<size_t>(index)];
}

template <size_t N>
std::optional<int32_t> Index(const std::array<const char*, N>& table, std::string_view text) {
  for (size_t i = 0; i < N; ++i)
    if (text == table[i]) return static_cast<int32_t>(i);
  return std::nullopt;
}

}  // namespace

std::string ModeText(int32_t mode) { return Entry(kModeTexts, mode); }
std::string DayCodeText(int32_t code) { return Entry(kDayTexts, code); }
std::optional<int32_t> DayCodeNamed(std::string_view text) { return Index(kDayTexts, text); }
std::string ModeKey(int32_t mode) { return Entry(kModeKeys, mode); }
std::optional<int32_t> ModeKeyNamed(std::string_view key) { return Index(kModeKeys, key); }

}  // namespace quibrano

#include "modetexts.h"

#include <array>

namespace quibrano {
namespace {

constexpr std::array<const char*, 11> kModeTexts = {
    "Toggle",        "Timer",        "IF  K1",        "IF  K2",       "IF  K1 AND K2", "IF  K1 OR K2",
    "IF  K1 NOR K2", "IF  K1 XOR K2", "Sec. - Timer", "Random",       "Uhr - Steuerung"};

constexpr std::array<const char*, 11> kDayTexts = {"Date", "So", "Mo",    "Di",    "Mi",   "Do",
                                                   "Fr",   "Sa", "Mo-Fr", "Sa-So", "Mo-So"};

template <size_t N>
std::string Entry(const std::array<const char*, N>& table, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= N) return {};
  return table[static_cast<size_t>(index)];
}

}  // namespace

std::string ModeText(int32_t mode) { return Entry(kModeTexts, mode); }
std::string DayCodeText(int32_t code) { return Entry(kDayTexts, code); }

}  // namespace quibrano

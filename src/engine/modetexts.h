// The texts of the mode list and the day list as the window shows them, for
// the causes of relay changes: nobody has to read them from a widget.
#pragma once

#include <cstdint>
#include <string>

namespace quibrano {

// "Toggle", "Timer", "IF  K1", ... "Random", "Uhr - Steuerung" for the mode
// values 0..10; empty for a value outside the list.
std::string ModeText(int32_t mode);

// "Date", "So", "Mo", ... "Sa", "Mo-Fr", "Sa-So", "Mo-So" for the day codes
// 0..10; empty for a code outside the list.
std::string DayCodeText(int32_t code);

}  // namespace quibrano

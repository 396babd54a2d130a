#pragma once

#include <cstdint>
#include <string_view>

namespace quibrano {

// The one text-to-integer conversion of the program (remote numbers, the
// remote port text, numbers typed into the editor). Never fails: the leading
// digits count, and a minus sign applies only when the text ends right after
// its digits. Decimal, or hexadecimal after "$", "x", "X" or "0x"/"0X".
int32_t ParseInteger(std::string_view text);

// The pieces every reader of integers shares: how many characters a
// hexadecimal prefix ("$", "x", "X", "0x", "0X") at the start of text takes
// (0 when there is none), and a digit's value in base 10 or 16 (-1 when the
// character is none).
size_t HexPrefixLength(std::string_view text);
int DigitValue(char c, int base);

}  // namespace quibrano

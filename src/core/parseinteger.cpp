#include "parseinteger.h"

namespace quibrano {
size_t HexPrefixLength(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) return 2;
  if (!text.empty() && (text[0] == '$' || text[0] == 'x' || text[0] == 'X')) return 1;
  return 0;
}

int DigitValue(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16) {
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  }
  return -1;
}

int32_t ParseInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;

  bool negative = false;
  bool hex = false;
  if (i < text.size()) {
    const char c = text[i];
    if (c == '-') {
      negative = true;
      ++i;
    } else if (c == '+') {
      ++i;
    } else if (const size_t prefix = HexPrefixLength(text.substr(i))) {
      hex = true;
      i += prefix;
    }
  }

  // Digits are taken in 32-bit arithmetic: the last step may wrap, which is
  // done on unsigned values so that it is defined.
  uint32_t value = 0;
  if (hex) {
    while (i < text.size() && value <= 268435455u) {
      const int d = DigitValue(text[i], 16);
      if (d < 0) break;
      value = value * 16u + static_cast<uint32_t>(d);
      ++i;
    }
  } else {
    while (i < text.size() && value <= 214748364u && text[i] >= '0' && text[i] <= '9') {
      value = value * 10u + static_cast<uint32_t>(text[i] - '0');
      ++i;
    }
  }

  if (i == text.size() && negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

}  // namespace quibrano

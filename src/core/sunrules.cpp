#include "sunrules.h"

#include <array>

namespace quibrano {
namespace {

constexpr std::array<const char*, kTwilights> kTwilightNames = {"official", "civil", "nautical", "astronomical"};

}  // namespace

const char* TwilightName(Twilight twilight) {
  const auto i = static_cast<size_t>(twilight);
  return i < kTwilightNames.size() ? kTwilightNames[i] : kTwilightNames[0];
}

std::optional<Twilight> TwilightNamed(std::string_view name) {
  for (size_t i = 0; i < kTwilightNames.size(); ++i)
    if (name == kTwilightNames[i]) return static_cast<Twilight>(i);
  return std::nullopt;
}

std::string MaxSunOffsetText() {
  const int32_t minutes = kMaxSunOffset / 60;
  std::string text = std::to_string(minutes / 60) + ":";
  if (minutes % 60 < 10) text += "0";
  return text + std::to_string(minutes % 60);
}

}  // namespace quibrano

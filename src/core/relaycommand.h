// A command for one relay, whichever face sends it (a remote client, MQTT,
// the web page): the rules of the relay's mode may change it back at their
// next evaluation.
#pragma once

#include <cstdint>

namespace quibrano {

enum class RelayCommand : uint8_t { Off = 0, On = 1, Toggle = 2 };

// The relay word after command on relay 0..5 (bit r); other bits, and a
// relay outside 0..5, leave it as it is.
uint8_t WordAfter(uint8_t word, int relay, RelayCommand command);

}  // namespace quibrano

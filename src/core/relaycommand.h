// A command for a relay, whichever face sends it (a remote client, MQTT,
// the web page): the rules of the relay's mode may change it back at their
// next evaluation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace quibrano {

enum class RelayCommand : uint8_t { Off = 0, On = 1, Toggle = 2 };

// The relay word after command on relay 0..5 (bit r); other bits, and a
// relay outside 0..5, leave it as it is.
uint8_t WordAfter(uint8_t word, int relay, RelayCommand command);

// Orders for the relay word's bits at once, bit 0..7 (relays 1..6 are bits
// 0..5): a remote client's number orders every bit, a switch one relay.
using RelayOrders = std::array<std::optional<RelayCommand>, 8>;
// The word after the orders; bits without one stay as they are.
uint8_t WordAfter(uint8_t word, const RelayOrders& orders);
// Every bit as the number has it: what a remote client's number orders.
RelayOrders OrdersForWord(uint8_t word);

}  // namespace quibrano

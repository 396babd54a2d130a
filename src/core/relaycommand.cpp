#include "relaycommand.h"

namespace quibrano {

uint8_t WordAfter(uint8_t word, int relay, RelayCommand command) {
  if (relay < 0 || relay > 5) return word;
  RelayOrders orders;
  orders[static_cast<size_t>(relay)] = command;
  return WordAfter(word, orders);
}

uint8_t WordAfter(uint8_t word, const RelayOrders& orders) {
  for (size_t bit = 0; bit < orders.size(); ++bit) {
    if (!orders[bit]) continue;
    const auto mask = static_cast<uint8_t>(1u << bit);
    switch (*orders[bit]) {
      case RelayCommand::Off: word = static_cast<uint8_t>(word & ~mask); break;
      case RelayCommand::On: word = static_cast<uint8_t>(word | mask); break;
      case RelayCommand::Toggle: word = static_cast<uint8_t>(word ^ mask); break;
    }
  }
  return word;
}

RelayOrders OrdersForWord(uint8_t word) {
  RelayOrders orders;
  for (size_t bit = 0; bit < orders.size(); ++bit)
    orders[bit] = ((word >> bit) & 1u) != 0 ? RelayCommand::On : RelayCommand::Off;
  return orders;
}

}  // namespace quibrano

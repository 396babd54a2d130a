#include "relaycommand.h"

namespace quibrano {

uint8_t WordAfter(uint8_t word, int relay, RelayCommand command) {
  if (relay < 0 || relay > 5) return word;
  const auto bit = static_cast<uint8_t>(1u << relay);
  switch (command) {
    case RelayCommand::Off: return static_cast<uint8_t>(word & ~bit);
    case RelayCommand::On: return static_cast<uint8_t>(word | bit);
    case RelayCommand::Toggle: return static_cast<uint8_t>(word ^ bit);
  }
  return word;
}

}  // namespace quibrano

// The relay word and the input logic.
#pragma once

#include <cstdint>

#include "relaycause.h"

namespace quibrano {

void SetRelay(uint8_t r);
void ClearRelay(uint8_t r);
void ToggleRelay(uint8_t r);
bool RelayIsOn(uint8_t r);

// Drives every relay in one of the six input modes from K1Closed/K2Closed.
// Returns the relays it changed, with the input mode's text as the cause.
RelayChanges EvaluateInputLogic();

}  // namespace quibrano

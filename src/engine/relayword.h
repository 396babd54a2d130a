// The relay word and the input logic.
#pragma once

#include <cstdint>

#include "relaycause.h"
#include "store.h"

namespace quibrano {

void SetRelay(RelayState& store, uint8_t r);
void ClearRelay(RelayState& store, uint8_t r);
void ToggleRelay(RelayState& store, uint8_t r);
bool RelayIsOn(const RelayState& store, uint8_t r);

// Drives every relay in one of the six input modes from K1Closed/K2Closed.
// Returns the relays it changed, with the input mode's text as the cause.
RelayChanges EvaluateInputLogic(Store& store);

}  // namespace quibrano

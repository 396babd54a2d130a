// RESET: the RESET command, and the reset that is part of a Load.
#pragma once

#include "relaycause.h"
#include "store.h"

namespace quibrano {

// RelayWord := 0 (the input bits 6-7 too, until the next completed poll
// tick), every Elapsed := -1, every OffCountdown := 0. Returns the relays
// switched off, with the cause RESET.
RelayChanges RunReset(Store& store);

}  // namespace quibrano

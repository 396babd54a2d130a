#pragma once

#include "relaycause.h"
#include "store.h"

namespace quibrano {

// Random switching inside the daily windows; clears MinuteFlag at the end.
// Returns the changes, each with the window that made it.
RelayChanges EvaluateRandomSwitching(Store& store);

}  // namespace quibrano

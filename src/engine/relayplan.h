// Each relay's plan for the coming days, worked out by the engine's own
// rules on a copy of the store over a simulated clock: the timer programs
// are evaluated at every moment where one of them can act (a typed start or
// end, a sun time's instant, clamps included), holidays and the clock's
// changes as the second tick has them.
#pragma once

#include <cstdint>

#include "planvalues.h"
#include "store.h"

namespace quibrano {

// The plan of the instants after fromUtcSeconds, up to days (1..14, held
// there) days later. The store is not changed.
Plan MakePlan(const Store& store, int64_t fromUtcSeconds, int days);

// The local second number of an instant.
int64_t LocalSecondOfUtc(int64_t utcSeconds);

}  // namespace quibrano

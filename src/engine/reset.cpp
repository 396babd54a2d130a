/*
 * Zeroes the whole relay word, sets each seconds timer's count to -1 and clears every off
 * countdown, reporting the difference from the old word as RESET changes.
 */
#include "reset.h"

#include "store.h"

namespace quibrano {

RelayChanges RunReset(Store& store) {
  const uint8_t before = store.RelayWord;
  store.RelayWord = 0;
  for (int r = 0; r < kRelays; ++r) {
    store.SecondsTimer[r].Elapsed = -1;
    store.OffCountdown[r].fill(0);
  }
  return ChangesBetween(before, 0, RelayCause{CauseKind::Reset, 0, {}, false});
}

}  // namespace quibrano

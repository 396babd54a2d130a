// Writes relay bits for one rule's evaluation and reports, per relay, the net
// change with the cause of the write that left the relay in its final state.
// A relay set and cleared again within the evaluation never reached the
// board, so it is no change.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "relaycause.h"
#include "relayword.h"
#include "store.h"

namespace quibrano {

class RelayWriter {
 public:
  explicit RelayWriter(Store& store);

  // Sets or clears relay r. The cause is made only when the bit flips, so
  // the many writes that change nothing cost no text.
  template <typename MakeCause>
  void Write(uint8_t r, bool on, MakeCause&& makeCause) {
    if (r >= kRelays || RelayIsOn(store_, r) == on) return;
    if (on)
      SetRelay(store_, r);
    else
      ClearRelay(store_, r);
    causes_[r] = makeCause();
  }

  // Appends the net changes since construction to out, relay by relay.
  void AppendTo(RelayChanges& out) const;

 private:
  Store& store_;
  uint8_t before_;
  std::array<std::optional<RelayCause>, kRelays> causes_;
};

// Appends the changes of more to out.
void Append(RelayChanges& out, RelayChanges&& more);

}  // namespace quibrano

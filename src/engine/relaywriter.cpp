/*
 * Reports each relay whose bit differs from the word saved at construction and that Write recorded
 * a cause for; Append concatenates change lists.
 */
#include "relaywriter.h"

#include <iterator>
#include <utility>

namespace quibrano {

RelayWriter::RelayWriter(Store& store) : store_(store), before_(store.RelayWord) {}

void RelayWriter::AppendTo(RelayChanges& out) const {
  for (uint8_t r = 0; r < kRelays; ++r) {
    const bool was = ((before_ >> r) & 1u) != 0;
    const bool is = RelayIsOn(store_, r);
    // A relay flipped back within the evaluation keeps a cause but shows no net change, so it is
    // skipped.
    if (was != is && causes_[r]) out.push_back({r, is, *causes_[r]});
  }
}

void Append(RelayChanges& out, RelayChanges&& more) {
  if (out.empty()) {
    out = std::move(more);
    return;
  }
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace quibrano

/*
 * Tallies what one relay toggle command did, judged only by what falls inside its time window.
 * TallyToggle walks a board's relay-byte changes to count flips of the relay's bit and time the
 * first change to the commanded state, then walks the relay's state messages to count them and
 * time the first matching one. MissedCycles turns gaps between relay bytes into skipped poll
 * cycles, and RelayByteOfLine parses a board's change line back into its byte.
 */
#include "scaletally.h"

#include <cmath>

namespace quibrano::bench {

ToggleOutcome TallyToggle(const std::vector<LineChange>& line, const std::vector<StateMessage>& states, int relay,
                          double commandMs, bool on, double fromMs, double toMs) {
  ToggleOutcome out{0, 0, NAN, NAN};
  const uint8_t bit = static_cast<uint8_t>(1u << relay);
  double flippedAt = NAN;
  for (size_t i = 1; i < line.size(); ++i) {
    const LineChange& c = line[i];
    if (c.ms < fromMs || c.ms >= toMs) continue;
    // Index 0 is only the byte the board started with, so comparisons begin at 1. XOR with the
    // previous byte isolates this relay's change, e.g. 0x02 to 0x06 with bit 0x04 gives 0x04, a
    // flip.
    if (((line[i - 1].relays ^ c.relays) & bit) == 0) continue;
    ++out.flips;
    // Every flip counts, but only the first one reaching the commanded state at or after the
    // command sets the byte delay.
    if (std::isnan(flippedAt) && ((c.relays & bit) != 0) == on && c.ms >= commandMs) flippedAt = c.ms;
  }
  if (!std::isnan(flippedAt)) out.toByteMs = flippedAt - commandMs;
  for (const StateMessage& s : states) {
    if (s.ms < fromMs || s.ms >= toMs) continue;
    ++out.states;
    // The board's thread may read the byte a little after the program has
    // published it; the state still belongs to that change.
    if (std::isnan(out.toStateMs) && s.on == on && !std::isnan(flippedAt) && s.ms >= commandMs)
      out.toStateMs = s.ms - flippedAt;
  }
  return out;
}

int MissedCycles(const std::vector<double>& gapsMs, double cycleMs) {
  int missed = 0;
  for (const double gap : gapsMs)
    if (gap > 1.5 * cycleMs) missed += static_cast<int>(std::lround(gap / cycleMs)) - 1;
  return missed;
}

int RelayByteOfLine(const std::string& line) {
  if (line.rfind("relays ", 0) != 0) return -1;
  int relays = 0;
  for (int r = 0; r < 6; ++r) {
    // The leading space ties each pattern to one relay number.
    const std::string on = std::string(" ") + char('1' + r) + "=on";
    const std::string off = std::string(" ") + char('1' + r) + "=off";
    if (line.find(on) != std::string::npos) {
      relays |= 1 << r;
    } else if (line.find(off) == std::string::npos) {
      return -1;
    }
  }
  return relays;
}

}  // namespace quibrano::bench

#include "editorrules.h"

#include "store.h"

namespace quibrano {

bool ToggleAllowed(int32_t mode) { return mode == Toggle || mode == Timer || mode == IfK1XorK2; }

bool ModeOffered(int relay, int32_t mode) {
  if (relay < 0 || relay >= kRelays || mode < Toggle) return false;
  return mode <= (relay == kRelays - 1 ? ClockPulse : Random);
}

bool DayOffered(int relay, int32_t day) {
  if (relay < 0 || relay >= kRelays || day < 0) return false;
  return day <= (relay == 1 ? 11 : 10);
}

EditorParts EditorPartsFor(int relay, int32_t mode, int32_t day) {
  EditorParts parts;
  parts.program = mode == Timer;
  parts.date = mode == Timer && day == 0;
  if (relay == 0)
    parts.secondsPanel = mode == SecTimer;
  else if (relay == kRelays - 1)
    parts.secondsPanel = mode == SecTimer || mode == Random;
  else
    parts.secondsPanel = mode > IfK1XorK2;
  parts.randomPanel = mode == Random;
  return parts;
}

bool StartIsTimeOfDayOnly(int relay) { return relay == 0; }

}  // namespace quibrano

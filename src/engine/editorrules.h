// What a relay's mode lets the editor show and the T button do. The window
// and the web page follow the same rules; plain functions of the values, so
// one table says them all.
#pragma once

#include <cstdint>

namespace quibrano {

// The T button switches the relay only in modes no rule holds it in all
// the time: Toggle, Timer and IF K1 XOR K2. mode -1 (no item) allows none.
bool ToggleAllowed(int32_t mode);

// A mode the relay's mode list offers: 0..9 for relays 0..4, relay 5 (the
// sixth) also the clock pulse.
bool ModeOffered(int relay, int32_t mode);

// A day code the relay's day list offers: 0..10 ("Date", Sunday..Saturday,
// Mo-Fr, Sa-So, Mo-So); the second relay's list also has an empty twelfth
// item, 11, which matches no day.
bool DayOffered(int relay, int32_t day);

struct EditorParts {
  bool program = false;       // program list, day list, start and end
  bool date = false;          // the date of a program on one date (day code 0)
  bool secondsPanel = false;  // repeat, start after, end after
  bool randomPanel = false;   // window list, maximum minutes, window start and end
  friend bool operator==(const EditorParts&, const EditorParts&) = default;
};

// The parts of relay 0..5's row shown for mode and the day code shown in
// the day list (-1 for none). The first relay's seconds panel belongs to
// the seconds timer alone; relays 2 to 5 show it for every mode past the
// input modes, under the random panel for Random; the sixth relay's ends
// with Random, as the clock pulse has no panel.
EditorParts EditorPartsFor(int relay, int32_t mode, int32_t day);

// The first relay's program start is a time of day without a date.
bool StartIsTimeOfDayOnly(int relay);

}  // namespace quibrano

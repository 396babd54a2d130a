// The values a person edits at once, as one value each: a timer program and
// a random window. The editor, the web page and the controller's commands
// pass them whole, so an edit is taken whole or not at all.
#pragma once

#include <cstdint>

namespace quibrano {

// One timer program: the day code (0 "Date", 1..7 So..Sa, 8 Mo-Fr, 9 Sa-So,
// 10 Mo-So), the date (whole days since 1899-12-30) and the two times
// (fractions of a day, possibly with a date part as the pickers keep it).
struct ProgramValues {
  int32_t day = 0;
  double date = 0;
  double start = 0;
  double end = 0;
  friend bool operator==(const ProgramValues&, const ProgramValues&) = default;
};

struct WindowValues {
  double start = 0;
  double end = 0;
  int32_t maxMinutes = 0;
  friend bool operator==(const WindowValues&, const WindowValues&) = default;
};

// A seconds timer as the editor shows it (its run time is not edited).
struct SecondsTimerValues {
  bool repeat = false;
  int32_t startAfter = 0;
  int32_t endAfter = 0;
  friend bool operator==(const SecondsTimerValues&, const SecondsTimerValues&) = default;
};

}  // namespace quibrano

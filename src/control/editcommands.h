// The editor's commands on what the configuration holds: each takes the
// whole value a person edits at once (a mode, a timer program, its sun
// rule, a seconds timer, a random window, a caption, the holidays, the
// place), checks all of it, and applies it at once or not at all, saying in
// one line what changed and from what. Telling the journal and the faces is
// the controller's.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "editvalues.h"
#include "store.h"
#include "sunrules.h"

namespace quibrano {

// What one command did.
struct Edit {
  std::string why;      // why nothing changed; empty when the value was taken
  bool failed = false;  // with why: the program's side failed (a file not written), not the value
  std::string line;     // what changed and from what, for the journal; empty when it was so already
  bool Taken() const { return why.empty(); }
  bool Changed() const { return why.empty() && !line.empty(); }
};

class EditCommands {
 public:
  // captions: relays 1..6, K1, K2, byte for byte as the settings file keeps
  // them. locationFile: where the place is kept (quibrano.conf).
  EditCommands(Store& store, std::array<std::string, 8>& captions, std::string locationFile);

  // r the relay 0..5, p the program 0..5, w the random window 0..2; i the
  // caption 0..7 (6, 7: K1, K2).
  Edit Mode(int r, int32_t mode);
  Edit Program(int r, int p, const ProgramValues& values);
  Edit SecondsTimer(int r, const SecondsTimerValues& values);
  Edit RandomWindow(int r, int w, const WindowValues& values);
  // A caption is one line: the settings file keeps one caption a line.
  Edit Caption(int i, const std::string& text);
  // A program's start and end following the sun (offsets within the
  // limit, clamps within the day).
  Edit SunRule(int r, int p, const ProgramSunRule& rule);
  // Ranges of local dates with the relays (bits 0..5) they hold off.
  Edit Holidays(const std::vector<HolidayRange>& holidays);
  // nullopt for nowhere. The file is written first: a place that would be
  // gone at the next start is no edit.
  Edit Location(const std::optional<Place>& place);
  // Which program and random window the window's editor shows: the
  // window's own view state, kept in the configuration.
  Edit SelectProgram(int r, int p);
  Edit SelectWindow(int r, int w);

  // The values as the editor shows them.
  ProgramValues ProgramOf(int r, int p) const;
  SecondsTimerValues SecondsTimerOf(int r) const;
  WindowValues RandomWindowOf(int r, int w) const;

 private:
  Store& store_;
  std::array<std::string, 8>& captions_;
  std::string locationFile_;
};

}  // namespace quibrano

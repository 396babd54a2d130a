/*
 * Carries out the editor's commands on the Store and the caption array. Each command first checks
 * its indices and values, then compares them with what is kept, writes all fields together and
 * returns an Edit. An Edit with a why is a refusal; failed marks a file that could not be written.
 * An empty Edit means the value was so already, and a line tells the journal what changed. LineOf
 * builds that line: one changed field is named alone, while several give the whole new value and
 * the old one. Sun rules, holidays and the location also call ForgetSunDay on the store after they
 * change it.
 */
#include "editcommands.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "datetime.h"
#include "editorrules.h"
#include "journaltext.h"
#include "locationsection.h"
#include "modetexts.h"
#include "suntimes.h"

namespace quibrano {
namespace {

// Only used after RelayOk, SlotOk or WindowOk has passed, so the index is never negative when it
// is cast for subscripting.
size_t At(int i) { return static_cast<size_t>(i); }

// All ranges are half-open and zero-based: relay kRelays itself is refused.
bool RelayOk(int r) { return r >= 0 && r < kRelays; }
bool SlotOk(int p) { return p >= 0 && p < kSlots; }
bool WindowOk(int w) { return w >= 0 && w < kWindows; }
// Dates and times are doubles; a NaN would compare unequal to every kept value and be stored, so
// NaN and infinities are refused.
bool ValueOk(double v) { return std::isfinite(v); }

// People count from 1: relay index 0 reads "relay 1", program index 2 reads "timer program 3".
std::string RelayText(int r) { return "relay " + std::to_string(r + 1); }
std::string ProgramText(int r, int p) { return RelayText(r) + " timer program " + std::to_string(p + 1); }
std::string WindowText(int r, int w) { return RelayText(r) + " random window " + std::to_string(w + 1); }

// Refuse leaves the line empty, so the store is untouched. Changed leaves why empty, so Taken()
// holds, and Changed() holds only when the line is not empty.
Edit Refuse(std::string why) { return {std::move(why), false, {}}; }
Edit Changed(std::string line) { return {{}, false, std::move(line)}; }

// "2024-05-13": the journal's dates do not follow the locale.
std::string IsoDateText(double value) {
  const CivilDate d = DecodeDate(value);
  char text[32];
  // Zero-padded to four, two and two digits; 32 bytes hold any int year with room to spare.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
  return text;
}

// Degrees with a point whatever the locale: "52.52".
std::string Degrees(double value) {
  char text[64];
  // to_chars writes the shortest form that reads back exactly, without a terminating NUL, so the
  // string is built from text up to ptr.
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

std::string DayText(int32_t day) {
  const std::string text = DayCodeText(day);
  // A day code with no text (an empty DayCodeText) is shown as its number.
  return text.empty() ? std::to_string(day) : text;
}

// "Mo-Fr 07:00:00-22:00:00", "2024-05-13 07:00:00-22:00:00".
std::string WholeProgramText(const ProgramValues& v) {
  // Day 0 is a program on one date, so the date is shown. Any other day shows its day text and the
  // date is left out.
  return (v.day == 0 ? IsoDateText(v.date) : DayText(v.day)) + " " + TimeText(v.start) + "-" + TimeText(v.end);
}

std::string WholeSecondsText(const SecondsTimerValues& v) {
  return std::string("repeat ") + (v.repeat ? "on" : "off") + ", start after " + std::to_string(v.startAfter) +
         " s, end after " + std::to_string(v.endAfter) + " s";
}

std::string WholeWindowText(const WindowValues& v) {
  return TimeText(v.start) + "-" + TimeText(v.end) + ", at most " + std::to_string(v.maxMinutes) + " min";
}

std::string SunTimeText(const SunTimeRule& t) {
  // Without follow the program keeps its stored time; otherwise the sun offset, then any clamps,
  // e.g. "..., not before 06:00:00".
  if (!t.follow) return "stored time";
  std::string text = SunOffsetText(*t.follow);
  if (t.notBefore) text += ", not before " + SecondText(*t.notBefore);
  if (t.notAfter) text += ", not after " + SecondText(*t.notAfter);
  return text;
}

// One field changed: the line names it alone, as typing in the window
// changes one field at a time; several: the whole value, and what it was.
struct Field {
  bool changed;
  std::string text;
};
std::string LineOf(const std::string& what, const std::vector<Field>& fields, const std::string& now,
                   const std::string& was) {
  const Field* only = nullptr;
  int changed = 0;
  for (const Field& f : fields)
    if (f.changed) {
      only = &f;
      ++changed;
    }
  // No field differs: the empty line makes the command's Changed("") a taken Edit with no journal
  // line.
  if (changed == 0) return {};
  if (changed == 1) return what + " " + only->text;
  return what + ": " + now + ", was " + was;
}

}  // namespace

// Only references to the store and the captions are kept, so both must outlive this object.
EditCommands::EditCommands(Store& store, std::array<std::string, 8>& captions, std::string locationFile)
    : store_(store), captions_(captions), locationFile_(std::move(locationFile)) {}

ProgramValues EditCommands::ProgramOf(int r, int p) const {
  // Out-of-range indices give default values instead of reading outside the store's arrays.
  if (!RelayOk(r) || !SlotOk(p)) return {};
  return {store_.ProgramDay(r, p), store_.ProgramDate(r, p), store_.ProgramStart(r, p), store_.ProgramEnd(r, p)};
}

SecondsTimerValues EditCommands::SecondsTimerOf(int r) const {
  if (!RelayOk(r)) return {};
  const SecondsTimerRecord& t = store_.SecondsTimer[At(r)];
  // Only a stored 1 reads as repeat on; SecondsTimer writes back 1 or 0.
  return {t.Repeat == 1, t.StartAfter, t.EndAfter};
}

WindowValues EditCommands::RandomWindowOf(int r, int w) const {
  if (!RelayOk(r) || !WindowOk(w)) return {};
  return {store_.WindowStart[At(r)][At(w)], store_.WindowEnd[At(r)][At(w)], store_.MaxMinutes[At(r)][At(w)]};
}

Edit EditCommands::Mode(int r, int32_t mode) {
  if (!RelayOk(r)) return Refuse("relay " + std::to_string(r + 1) + " does not exist; the relays are 1 to 6");
  if (!ModeOffered(r, mode)) return Refuse(RelayText(r) + " does not offer mode " + std::to_string(mode));
  // Already in that mode: taken, with nothing to journal.
  if (store_.Modes(r) == mode) return {};
  store_.Modes(r) = mode;
  return Changed(RelayText(r) + " mode " + ModeText(mode));
}

Edit EditCommands::Program(int r, int p, const ProgramValues& v) {
  // Every check runs before anything is written, so a refused program leaves all four fields as
  // they were.
  if (!RelayOk(r) || !SlotOk(p)) return Refuse("there is no timer program " + std::to_string(p + 1) + " of relay " + std::to_string(r + 1));
  if (!DayOffered(r, v.day)) return Refuse(ProgramText(r, p) + ": day " + std::to_string(v.day) + " is not offered");
  if (!ValueOk(v.date) || !ValueOk(v.start) || !ValueOk(v.end))
    return Refuse(ProgramText(r, p) + ": the date and the times must be numbers");
  // The old values are read before the writes, for the comparison and the "was" text.
  const ProgramValues was = ProgramOf(r, p);
  const std::string line =
      LineOf(ProgramText(r, p),
             {{was.day != v.day, "day " + DayText(v.day)},
              {was.date != v.date, "date " + IsoDateText(v.date)},
              {was.start != v.start, "start " + TimeText(v.start)},
              {was.end != v.end, "end " + TimeText(v.end)}},
             WholeProgramText(v), WholeProgramText(was));
  // Written even when the line is empty; writing equal values changes nothing.
  store_.ProgramDay(r, p) = v.day;
  store_.ProgramDate(r, p) = v.date;
  store_.ProgramStart(r, p) = v.start;
  store_.ProgramEnd(r, p) = v.end;
  return Changed(line);
}

Edit EditCommands::SecondsTimer(int r, const SecondsTimerValues& v) {
  if (!RelayOk(r)) return Refuse("relay " + std::to_string(r + 1) + " does not exist; the relays are 1 to 6");
  const SecondsTimerValues was = SecondsTimerOf(r);
  // Example: only endAfter from 10 to 20 gives "relay 1 seconds timer end after 20 s".
  const std::string what = RelayText(r) + " seconds timer";
  const std::string line = LineOf(what,
                                  {{was.repeat != v.repeat, std::string("repeat ") + (v.repeat ? "on" : "off")},
                                   {was.startAfter != v.startAfter, "start after " + std::to_string(v.startAfter) + " s"},
                                   {was.endAfter != v.endAfter, "end after " + std::to_string(v.endAfter) + " s"}},
                                  WholeSecondsText(v), WholeSecondsText(was));
  SecondsTimerRecord& t = store_.SecondsTimer[At(r)];
  t.Repeat = v.repeat ? 1 : 0;
  t.StartAfter = v.startAfter;
  t.EndAfter = v.endAfter;
  return Changed(line);
}

Edit EditCommands::RandomWindow(int r, int w, const WindowValues& v) {
  if (!RelayOk(r) || !WindowOk(w)) return Refuse("there is no random window " + std::to_string(w + 1) + " of relay " + std::to_string(r + 1));
  if (!ValueOk(v.start) || !ValueOk(v.end)) return Refuse(WindowText(r, w) + ": the times must be numbers");
  const WindowValues was = RandomWindowOf(r, w);
  const std::string line = LineOf(WindowText(r, w),
                                  {{was.start != v.start, "start " + TimeText(v.start)},
                                   {was.end != v.end, "end " + TimeText(v.end)},
                                   {was.maxMinutes != v.maxMinutes, "at most " + std::to_string(v.maxMinutes) + " min"}},
                                  WholeWindowText(v), WholeWindowText(was));
  store_.WindowStart[At(r)][At(w)] = v.start;
  store_.WindowEnd[At(r)][At(w)] = v.end;
  store_.MaxMinutes[At(r)][At(w)] = v.maxMinutes;
  return Changed(line);
}

Edit EditCommands::Caption(int i, const std::string& text) {
  // Eight captions: 0..5 the relays, 6 K1, 7 K2.
  if (i < 0 || i >= 8) return Refuse("there is no caption " + std::to_string(i + 1));
  // The explicit length 3 keeps the NUL in the set; built from a plain literal, the set would end
  // before it.
  if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    return Refuse("a caption is one line: no line breaks");
  std::string& kept = captions_[At(i)];
  if (kept == text) return {};
  kept = text;
  // Index kRelays is K1 and the index after it is K2, matching the caption order above.
  return Changed((i < kRelays ? RelayText(i) : (i == kRelays ? std::string("K1") : std::string("K2"))) + " caption " +
                 QuotedCaption(text));
}

Edit EditCommands::SunRule(int r, int p, const ProgramSunRule& rule) {
  if (!RelayOk(r) || !SlotOk(p)) return Refuse("there is no timer program " + std::to_string(p + 1) + " of relay " + std::to_string(r + 1));
  if (!rule.start.Valid() || !rule.end.Valid())
    return Refuse(ProgramText(r, p) + ": an offset must be within " + MaxSunOffsetText() + " and a clamp within the day");
  ProgramSunRule& kept = store_.Rules.programs[At(r)][At(p)];
  // The whole rule is compared, so an equal rule neither changes the store nor forgets the sun
  // day.
  if (kept == rule) return {};
  kept = rule;
  ForgetSunDay(store_);
  return Changed(ProgramText(r, p) + " start " + SunTimeText(rule.start) + ", end " + SunTimeText(rule.end));
}

Edit EditCommands::Holidays(const std::vector<HolidayRange>& holidays) {
  for (const HolidayRange& h : holidays)
    if (h.first > h.last || h.relays == 0 || (h.relays & ~0x3Fu) != 0)
      return Refuse("a holiday needs its first day before its last and relays from 1 to 6");
  // Told even when the list is the same: the page sends it as a whole and
  // hears back that it was taken.
  store_.Rules.holidays = holidays;
  ForgetSunDay(store_);
  return Changed("holidays: " + std::to_string(holidays.size()) + " ranges");
}

Edit EditCommands::Location(const std::optional<Place>& place) {
  // Written as a negation so that a NaN coordinate, for which every comparison is false, is
  // refused too.
  if (place && !(std::abs(place->latitude) <= 90.0 && std::abs(place->longitude) <= 180.0))
    return Refuse("latitude must be from -90 to 90 and longitude from -180 to 180");
  const auto same = [](const std::optional<Place>& a, const std::optional<Place>& b) {
    // Two places are the same when both are none, or when both are set with equal coordinates.
    return a.has_value() == b.has_value() && (!a || (a->latitude == b->latitude && a->longitude == b->longitude));
  };
  if (same(store_.Location, place)) return {};
  // The file is written before the store; when writing fails, the Edit carries the file's text
  // with failed set and the store keeps the old place.
  if (const FileResult written = WriteLocation(locationFile_, place)) return {written->text, true, {}};
  store_.Location = place;
  ForgetSunDay(store_);
  return Changed(place ? "location " + Degrees(place->latitude) + " " + Degrees(place->longitude)
                       : std::string("location none"));
}

Edit EditCommands::SelectProgram(int r, int p) {
  if (!RelayOk(r) || !SlotOk(p)) return Refuse("there is no timer program " + std::to_string(p + 1) + " of relay " + std::to_string(r + 1));
  // Only the editor's shown slot changes; the program's values are not touched.
  if (store_.SelectedProgram(r) == p) return {};
  store_.SelectedProgram(r) = p;
  return Changed(ProgramText(r, p) + " shown");
}

Edit EditCommands::SelectWindow(int r, int w) {
  if (!RelayOk(r) || !WindowOk(w)) return Refuse("there is no random window " + std::to_string(w + 1) + " of relay " + std::to_string(r + 1));
  if (store_.SelectedWindow(r) == w) return {};
  store_.SelectedWindow(r) = w;
  return Changed(WindowText(r, w) + " shown");
}

}  // namespace quibrano

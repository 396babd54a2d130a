// A program for the web server to face: a snapshot and a configuration in
// memory, commands that change them as the controller would, and a record
// of who asked.
#pragma once

#include <string>
#include <vector>

#include "webbackend.h"

namespace quibrano::testing {

// The fake stands in for the program behind the web routes. Tests set its public fields directly,
// and each command changes them the way the controller would, then appends a line to calls that
// names the change and the source it came from.
class FakeBackend : public WebBackend {
 public:
  // The snapshot's relays are named "Relais 1" onward. config.captions holds the relay names
  // followed by the two input captions K1 and K2, so caption indexes past the relays reach the
  // inputs.
  FakeBackend() {
    for (int r = 0; r < kRelays; ++r) state.relays[static_cast<size_t>(r)].caption = "Relais " + std::to_string(r + 1);
    state.inputCaptions = {"K1", "K2"};
    state.port = "COM 1";
    config.captions = {"Relais 1", "Relais 2", "Relais 3", "Relais 4", "Relais 5", "Relais 6", "K1", "K2"};
  }

  Snapshot State() const override { return state; }
  std::string Password() const override { return password; }
  std::string ViewerPassword() const override { return viewerPassword; }

  // The relay index is used unchecked, so callers pass a 0-based index in range. Any command other
  // than On or Off flips the current state. calls records the 1-based number and the result, e.g.
  // toggling index 2 while it is off records "relay 3 on (source)". Only changed is emitted, never
  // configChanged.
  WebResult CommandRelay(int relay, RelayCommand command, const std::string& source) override {
    bool& on = state.relays[static_cast<size_t>(relay)].on;
    on = command == RelayCommand::On ? true : command == RelayCommand::Off ? false : !on;
    calls.push_back("relay " + std::to_string(relay + 1) + (on ? " on" : " off") + " (" + source + ")");
    emit changed();
    return {};
  }

  WebConfig Config() const override { return config; }
  // The mode goes into both the configuration and the relay's snapshot, so the state a route reads
  // next shows it too.
  WebResult SetMode(int relay, int32_t mode, const std::string& source) override {
    config.modes[static_cast<size_t>(relay)] = mode;
    state.relays[static_cast<size_t>(relay)].mode = mode;
    return Edited("mode", source);
  }
  WebResult SetCaption(int caption, const std::string& text, const std::string& source) override {
    config.captions[static_cast<size_t>(caption)] = text;
    // Only indexes below kRelays have a relay in the snapshot; higher ones change the
    // configuration alone.
    if (caption < kRelays) state.relays[static_cast<size_t>(caption)].caption = text;
    return Edited("caption", source);
  }
  WebResult SetProgram(int relay, int program, const ProgramValues& values, const std::string& source) override {
    config.programs[static_cast<size_t>(relay)][static_cast<size_t>(program)] = values;
    return Edited("program", source);
  }
  WebResult SetSecondsTimer(int relay, const SecondsTimerRecord& values, const std::string& source) override {
    config.secondsTimers[static_cast<size_t>(relay)] = values;
    return Edited("seconds timer", source);
  }
  WebResult SetRandomWindow(int relay, int window, const WindowValues& values, const std::string& source) override {
    config.windows[static_cast<size_t>(relay)][static_cast<size_t>(window)] = values;
    return Edited("random window", source);
  }
  WebResult SetSunRule(int relay, int program, const ProgramSunRule& rule, const std::string& source) override {
    config.rules.programs[static_cast<size_t>(relay)][static_cast<size_t>(program)] = rule;
    return Edited("sun rule", source);
  }
  WebResult SetHolidays(const std::vector<HolidayRange>& holidays, const std::string& source) override {
    config.rules.holidays = holidays;
    return Edited("holidays", source);
  }

  WebResult SetLocation(const std::optional<Place>& place, const std::string& source) override {
    // A non-empty locationFails makes the call fail with that text before anything changes;
    // nothing is recorded in calls and no signal is sent.
    if (!locationFails.empty()) return WebResult::Failed(locationFails);
    config.location = place;
    return Edited("location", source);
  }

  // Backup always returns this fixed text with an empty second member. Restore accepts exactly
  // that text and refuses any other, the empty text included, without recording it.
  BackupFile Backup() const override { return {"Quibrano backup, format 1\n=== end\n", {}}; }
  WebResult Restore(const std::string& text, const std::string& source) override {
    if (text != Backup().text) return WebResult::Refused("backup:1: not a backup of this program");
    calls.push_back("restore (" + source + ")");
    emit configChanged();
    return {};
  }

  std::vector<std::string> JournalTail(size_t lines) const override {
    // Returns the last `lines` entries, or the whole journal when it holds fewer. E.g. five
    // entries with lines=3 gives from=2 and the last three; lines=0 gives none.
    const size_t from = journal.size() > lines ? journal.size() - lines : 0;
    return {journal.begin() + static_cast<std::ptrdiff_t>(from), journal.end()};
  }
  BackendCounters Counters() const override { return counters; }
  Plan PlanAhead(int days) const override {
    Plan p = plan;
    p.days = days;
    return p;
  }
  History RelayHistory() const override { return history; }

  // The line is stored for JournalTail and also emitted as journalLine, so tests can check both
  // the tail and the live feed.
  void Journal(const std::string& line) {
    journal.push_back(line);
    emit journalLine(QString::fromStdString(line));
  }

  Snapshot state;
  WebConfig config;
  std::string password = "geheim";
  std::string viewerPassword;
  std::vector<std::string> journal;
  std::vector<std::string> calls;  // what was asked, with the source
  std::string locationFails;       // set: SetLocation fails with it, as a file not written
  BackendCounters counters;
  Plan plan;
  History history;

 private:
  // Every configuration edit shares this step: record the call, emit configChanged and then
  // changed, and succeed with an empty result.
  WebResult Edited(const std::string& what, const std::string& source) {
    calls.push_back(what + " (" + source + ")");
    emit configChanged();
    emit changed();
    return {};
  }
};

}  // namespace quibrano::testing

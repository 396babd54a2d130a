// What the web server asks of the program, and all it knows of it: the
// snapshot every face paints from, the relay and edit commands, the
// configuration the editor shows, the journal's last lines and the
// counters of the metrics. The controller's side implements it
// (src/control); tests give a fake.
#pragma once

#include <QObject>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "editvalues.h"
#include "historyvalues.h"
#include "planvalues.h"
#include "relaycommand.h"
#include "snapshot.h"
#include "store.h"
#include "sunrules.h"

namespace quibrano {

// The outcome of a command: ok, or why nothing was changed (for a person):
// refused, or failed on the program's side (a file not written).
struct WebResult {
  bool ok = true;
  std::string why;
  bool failed = false;
  static WebResult Refused(std::string why) { return {false, std::move(why), false}; }
  static WebResult Failed(std::string why) { return {false, std::move(why), true}; }
};

// Everything the window's editor changes.
struct WebConfig {
  std::array<std::string, 8> captions{};  // relays 1..6, K1, K2
  std::array<int32_t, kRelays> modes{};
  std::array<int32_t, kRelays> selectedProgram{};
  std::array<int32_t, kRelays> selectedWindow{};
  std::array<std::array<ProgramValues, kSlots>, kRelays> programs{};
  std::array<SecondsTimerRecord, kRelays> secondsTimers{};
  std::array<std::array<WindowValues, kWindows>, kRelays> windows{};
  SunRules rules;
  std::optional<Place> location;  // sun rules need [location]
};

// Counters for /metrics that only the program's side knows.
struct BackendCounters {
  std::vector<std::pair<std::string, uint64_t>> switchesByCause;  // "timer program", ...
  // Per relay since its history began, kept across restarts.
  std::array<RelayCount, kRelays> relayTotals{};
  // Known only where the link counts them.
  std::optional<uint64_t> pollCycles;
  std::optional<uint64_t> pollTimeouts;
  bool mqttConnected = false;
  bool mqttConfigured = false;
  uint64_t journalDropped = 0;
  // With [relays] restore: whether the last write of the relays' state
  // failed (none when the state is not kept).
  std::optional<bool> relayStateFailing;
};

class WebBackend : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~WebBackend() override = default;

  virtual Snapshot State() const = 0;
  // The remote password, which the page's logins take as well.
  virtual std::string Password() const = 0;
  // The viewer's secret: a login with it reads and changes nothing; never
  // taken by the remote port. Empty: no viewer login.
  virtual std::string ViewerPassword() const { return {}; }

  // source names who asks ("web 192.0.2.7") for the journal.
  virtual WebResult CommandRelay(int relay, RelayCommand command, const std::string& source) = 0;

  virtual WebConfig Config() const = 0;
  // relay 0..5; program 0..5; window 0..2; caption 0..7 (6, 7: K1, K2).
  virtual WebResult SetMode(int relay, int32_t mode, const std::string& source) = 0;
  virtual WebResult SetCaption(int caption, const std::string& text, const std::string& source) = 0;
  virtual WebResult SetProgram(int relay, int program, const ProgramValues& values, const std::string& source) = 0;
  virtual WebResult SetSecondsTimer(int relay, const SecondsTimerRecord& values, const std::string& source) = 0;
  virtual WebResult SetRandomWindow(int relay, int window, const WindowValues& values, const std::string& source) = 0;
  virtual WebResult SetSunRule(int relay, int program, const ProgramSunRule& rule, const std::string& source) = 0;
  virtual WebResult SetHolidays(const std::vector<HolidayRange>& holidays, const std::string& source) = 0;
  // Where the sun times are computed for (nullopt: nowhere), kept in
  // quibrano.conf; a file that cannot be written changes nothing.
  virtual WebResult SetLocation(const std::optional<Place>& place, const std::string& source) = 0;

  // The setup as one backup file (the configuration, its rules, the
  // captions, the location and the version; never a secret); why is set
  // when none can be made.
  struct BackupFile {
    std::string text;
    std::string why;
  };
  virtual BackupFile Backup() const { return {{}, "backups are not offered here"}; }
  // Restores a backup (the request's body) in one step, or changes nothing:
  // refused, with what is wrong and where, for a damaged, foreign or too
  // large file; failed when the files cannot be replaced.
  virtual WebResult Restore(const std::string& text, const std::string& source) {
    (void)text;
    (void)source;
    return WebResult::Refused("restores are not offered here");
  }

  // Sets the remote password while none is set (the page's first visit
  // from this machine): refused once one is set, or a password too short,
  // blank or of more than one line; failed when relf.ini cannot be written.
  virtual WebResult SetFirstPassword(const std::string& password, const std::string& source) {
    (void)password;
    (void)source;
    return WebResult::Refused("a password cannot be set here");
  }

  // The journal's last lines, oldest first, at most lines of them.
  virtual std::vector<std::string> JournalTail(size_t lines) const = 0;
  virtual BackendCounters Counters() const = 0;

  // Each relay's plan for the next days (1..14) from now.
  virtual Plan PlanAhead(int days) const = 0;
  // The relays' history as counted so far: per relay and local day, and
  // since it began.
  virtual History RelayHistory() const = 0;

 signals:
  // Something in the snapshot changed.
  void changed();
  // Something the editor shows changed (by any face).
  void configChanged();
  // A journal line was written (as it stands in the journal).
  void journalLine(const QString& line);
};

}  // namespace quibrano

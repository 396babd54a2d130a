// The run of the program: start-up and shutdown, the poll and second ticks,
// the serial link, the remote server, and the commands every face uses
// (START, STOP, RESET, Load, Save, the port choice, the Remote switch, the
// relay command, the editor's whole-value edits). It touches no widget and
// shows no leaf to its faces: a face (the main window, the web page) paints
// from State() and the change signals, and changes things only through the
// commands. Its parts do the rest: EditCommands checks and applies the
// edits, SnapshotBuilder builds what the faces paint, RelayStateKeeper
// keeps the relays' power-on state.
#pragma once

#include <QObject>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editvalues.h"
#include "fileerror.h"
#include "relaycause.h"
#include "relaycommand.h"
#include "secondtick.h"
#include "snapshot.h"
#include "store.h"
#include "sunrules.h"

class QTimer;

namespace quibrano {

enum class PollOutcome : uint8_t;  // pollcycle.h

enum class PollOutcome : uint8_t;  // pollcycle.h

class EditCommands;
struct Edit;
class LoginGuard;
class RelayStateKeeper;
class RemoteServer;
class Restorer;
class SerialLink;
class SnapshotBuilder;
struct Reported;

// An edit's outcome: taken, or why not (the value refused, or the
// program's side failed, as a file not written) with nothing changed.
struct EditResult {
  std::string why;
  bool failed = false;
  explicit operator bool() const { return why.empty(); }
};

// The controller stands between the leaves and the faces: to the leaves it
// is the one view of each kind (it keeps what they report and read back:
// captions, the Remote switch, the clients), and to the faces it offers the
// snapshot of all that and signals for each change.
class Controller : public QObject {
  Q_OBJECT
 public:
  // Builds the timers (running from here to the shutdown) and the server.
  explicit Controller(Store& store, QObject* parent = nullptr);
  ~Controller() override;

  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // What every face shows, kept current: each change of it is told by
  // stateChanged.
  const Snapshot& State() const { return state_; }
  // The device a port list item (0..7) opens on this machine.
  static std::string DeviceOfPort(int index);

  // --- The run -------------------------------------------------------------
  // Settings (which may open the server), configuration, counters, port
  // spec, link, random countdowns. A configuration that fails to load ends
  // the start-up there; its error is returned for the face to show.
  [[nodiscard]] FileResult StartUp();
  // Link stopped, configuration saved, settings written, server released,
  // timers stopped, the relays' state written. A failed save ends it at
  // that step (the link is stopped, the files after it untouched, the
  // timers run on) and is returned; after one that went through, further
  // calls do nothing.
  [[nodiscard]] FileResult Shutdown();
  bool IsShutDown() const { return shutDown_; }

  // [timers] catch_up_at_start: timer relays take the state their latest
  // instant implies at start-up and after a Load.
  void SetCatchUpAtStart(bool on) { catchUpAtStart_ = on; }
  // [relays] restore: the relays in Toggle mode come back at start-up as
  // they last were, kept in a state file replaced on each change.
  void SetRestoreRelays(bool on) { restoreRelays_ = on; }
  // quibrano.conf [remote] listen: the address the server binds (empty:
  // every interface).
  void SetRemoteListenAddress(const std::string& address);
  // Headless, nobody can tick the Remote box again: a port that cannot be
  // opened is tried again until it opens.
  void SetRemoteRetryOpen(bool on);

  // The guard against password guessing of the remote port's logins, which
  // the web page's logins share.
  LoginGuard& Logins();

  // Poll cycles since the start, as the link's ticks closed them: all, and
  // those the board did not answer in time.
  uint64_t PollCycles() const { return pollCycles_; }
  uint64_t PollTimeouts() const { return pollTimeouts_; }
  // With [relays] restore: whether the last write of the state failed.
  std::optional<bool> RelayStateFailing() const;

  // The captions as the settings file gave them (0..5 relays, 6..7 K1, K2).
  std::string Caption(int i) const;
  // What the editor shows (modes, programs, seconds timers, random windows,
  // sun rules, holidays, the place); changed only through the edits below.
  const quibrano::Tables& Tables() const { return store_; }
  ProgramValues Program(int r, int p) const;
  SecondsTimerValues SecondsTimer(int r) const;
  WindowValues RandomWindow(int r, int w) const;
  // The whole run as the rules see it, for working out what they will do.
  const Store& Run() const { return store_; }
  // The remote server's port and password as confirmed.
  const RemoteSettings& RemoteAccess() const { return store_; }
  // The configuration's port number (its first line).
  int32_t PortNumber() const { return store_.PortNumber; }
  // A restore whose files are in place: its port number, tables, rules,
  // place and captions become the run's, which goes on as after a Load.
  void TakeRestored(const Store& restored, const std::array<std::string, 8>& captions, const std::string& source);
  bool RemoteOn() const;
  bool ClientConnected() const;

  // --- Commands ------------------------------------------------------------
  void Start();                 // START
  void Stop();                  // STOP
  void Reset();                 // RESET
  void ChoosePort(int index);   // the port list's item 0..7, -1 for none
  // The one way a face switches relays (the T button, a remote client's
  // number, MQTT, the web page): each relay word bit with an order takes
  // it, and the changes are reported with the cause. The rules of a
  // relay's mode may change it back at their next evaluation.
  void CommandRelays(const RelayOrders& orders, const RelayCause& cause);
  // The same for relay r (0..5) alone.
  void CommandRelay(int r, RelayCommand command, const RelayCause& cause);
  // The Remote switch, by the user or at start-up: opens or closes the
  // server; a failed open switches it back off.
  void SetRemote(bool on);
  // The remote access dialog's confirmed values.
  void SetRemoteAccess(const std::string& port, const std::string& password);
  // The first remote password, while none is set (the web page offers it
  // to a caller on this machine): checked (kMinPasswordLength characters,
  // not blank, one line), written to relf.ini at once and only then taken,
  // for the remote port and the web page alike. Journaled, never shown.
  EditResult SetFirstPassword(const std::string& password, const std::string& source);
  static constexpr size_t kMinPasswordLength = 8;
  static constexpr size_t kMaxPasswordLength = 256;
  // path becomes the configuration's name even when the load fails (the
  // save at shutdown then goes there); a load that went through resets the
  // run and starts the link.
  [[nodiscard]] FileResult Load(const std::string& path);
  // path becomes the configuration's name; a save that went through starts
  // the link.
  [[nodiscard]] FileResult Save(const std::string& path);
  // The running setup written to path as a backup, and a backup read from
  // path restored in one step (every part checked first; nothing changes
  // otherwise), journaled with source. why says what went wrong and where.
  EditResult WriteBackup(const std::string& path);
  EditResult RestoreBackup(const std::string& path, const std::string& source);

  // --- Edits ---------------------------------------------------------------
  // Each takes the whole value a person edits at once, checks all of it
  // and applies it at once or not at all; a change is journaled in one line
  // with its source ("window", "web 192.0.2.7") and told once by
  // configChanged. Setting a value it already has is no edit. r is the
  // relay 0..5, p the program 0..5, w the random window 0..2, i the caption
  // 0..7 (6, 7: K1, K2).
  EditResult SetMode(int r, int32_t mode, const std::string& source);
  EditResult SetProgram(int r, int p, const ProgramValues& values, const std::string& source);
  EditResult SetSunRule(int r, int p, const ProgramSunRule& rule, const std::string& source);
  EditResult SetSecondsTimer(int r, const SecondsTimerValues& values, const std::string& source);
  EditResult SetRandomWindow(int r, int w, const WindowValues& values, const std::string& source);
  EditResult SetCaption(int i, const std::string& text, const std::string& source);
  EditResult SetHolidays(const std::vector<HolidayRange>& holidays, const std::string& source);
  // Kept in quibrano.conf's [location] (the rest of that file untouched),
  // which is written first; a file not written changes nothing.
  EditResult SetLocation(const std::optional<Place>& place, const std::string& source);
  // The program and random window the window's editor shows: the window's
  // own view state, which only the window changes.
  EditResult SelectProgram(int r, int p, const std::string& source);
  EditResult SelectWindow(int r, int w, const std::string& source);

  // --- The timers, callable directly by tests ------------------------------
  void Timer1Timer();  // one poll tick
  void Timer2Timer();  // one second tick, then re-armed
  // Milliseconds from msOfDay until kTickLateMs past the next whole second.
  static int MsUntilNextTick(int msOfDay);
  static constexpr int kTickLateMs = 30;

 signals:
  void relayChanged(const quibrano::RelayChange& change);
  // K1 and K2 as the debounce took them (true: contact closed).
  void inputsChanged(bool k1Closed, bool k2Closed);
  void adapterChanged(bool connected);
  // The relay byte (bits 0..5) just went to the board.
  void relayByteSent(quint8 relays);
  // The second tick's status line texts (bytes as the engine makes them).
  void statusTexts(const std::string& dateLine, const std::string& timeLine);
  // Some part of State() changed; state is State() as it is now.
  void stateChanged(const quibrano::Snapshot& state);
  // START, STOP, an open or a reopen reported the run state (also when it
  // stayed the same), after which the port choice, START, Save and Load are
  // usable while stopped and STOP while open.
  void linkChanged(quibrano::LinkState link);
  // What the editor shows changed: source is who changed it ("load",
  // "window", "web 192.0.2.7").
  void configChanged(const std::string& source);
  // The second tick computed a new local day's sun times.
  void sunTimesChanged();

 private:
  // The controller's side of the leaves' view interfaces.
  class Leaves;
  friend class Leaves;

  // Builds the snapshot; one that differs from the last one is told.
  void Refresh();
  // The Remote switch as the settings file sets it: its handling runs when
  // it changes.
  void SetRemoteSwitch(bool on);
  // An edit's outcome: a change journaled with its source, the snapshot
  // refreshed and configChanged told.
  EditResult Told(const Edit& edit, const std::string& source);

  void ArmTimer2();
  // Reports the relay bits that differ from the last reported ones, each
  // with the cause; the word as it is now becomes the last reported one.
  void ReportRelays(const RelayCause& cause);
  // Hands on the changes a rule made and reported itself, each with its
  // cause (the program, window or input mode that made it).
  void ReportChanges(const RelayChanges& changes);
  // The changes told: the snapshot first, then each change, then the
  // relays' state kept.
  void Tell(const RelayChanges& changes);
  // A poll tick's end: its poll cycle counted, its input changes reported.
  void LinkTickFinished(const RelayChanges& inputChanges, PollOutcome poll);
  // After a configuration is in (a Load, a restore): the port spec, the
  // RESET, the catch-up and the link started, as the load's doing.
  void GoOnAfterLoad();
  // The state of each timer program's relay as its latest instant implies,
  // when the extension settings ask for it at start-up and after a Load.
  void CatchUpIfAsked();
  // At the end of the start-up: with restore on, the Toggle relays take the
  // state file's states and the keeper follows the relays from then on;
  // with it off, a state file left from an earlier run goes.
  void RestoreRelaysIfAsked();

  Store& store_;
  std::unique_ptr<Leaves> leaves_;
  std::unique_ptr<Reported> reported_;  // what the leaves reported, as the snapshot shows it
  std::unique_ptr<SnapshotBuilder> snapshots_;
  std::unique_ptr<EditCommands> edits_;
  std::unique_ptr<Restorer> restorer_;
  std::unique_ptr<RelayStateKeeper> keeper_;  // with [relays] restore, from the start-up on
  // Each carries its name as objectName, so tests and tools find it.
  QTimer* timer1_ = nullptr;         // "Timer1": 50 ms poll cycle
  SerialLink* link_ = nullptr;       // "Link": run control and the poll cycle; Timer1 ticks it
  QTimer* timer2_ = nullptr;         // "Timer2": second tick, re-armed after every whole second
  RemoteServer* server_ = nullptr;   // "ServerSocket1"
  TickHistory tickHistory_;  // what the second tick carries from one tick to the next
  Snapshot state_;
  int inputsShown_ = -1;     // bit 0 K1, bit 1 K2 as last reported; -1 before the first
  uint8_t sending_ = 0;      // the relay byte being shown, relay by relay
  uint8_t reportedRelays_ = 0;
  uint64_t pollCycles_ = 0;
  uint64_t pollTimeouts_ = 0;
  bool shutDown_ = false;
  bool catchUpAtStart_ = false;
  bool restoreRelays_ = false;
};

}  // namespace quibrano

Q_DECLARE_METATYPE(quibrano::RelayChange)
Q_DECLARE_METATYPE(quibrano::Snapshot)

// The run of the program: start-up and shutdown, the poll and second ticks,
// the serial link, the remote server and the commands (START, STOP, RESET,
// Load, Save, the port choice, the Remote switch, the editor's edits). It
// touches no widget and shows no leaf to its faces: a face (the main window,
// the web page) paints from State() and the change signals, and changes
// things only through the commands.
#pragma once

#include <QObject>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

class LoginGuard;
class RemoteServer;
class SerialLink;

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
  // timers stopped. A failed save ends it at that step (the link is
  // stopped, the files after it untouched, the timers run on) and is
  // returned; after one that went through, further calls do nothing.
  [[nodiscard]] FileResult Shutdown();
  bool IsShutDown() const { return shutDown_; }

  // --- Commands ------------------------------------------------------------
  void Start();                 // START
  void Stop();                  // STOP
  void Reset();                 // RESET
  void ChoosePort(int index);   // the port list's item 0..7, -1 for none
  void ToggleRelay(int r);      // a relay's T button
  // A relay command from a face (MQTT): one bit of the relay word set (on),
  // cleared (off) or flipped, as a remote number would; the rules of the
  // relay's mode may change it back at their next evaluation.
  void CommandRelay(int r, RelayCommand command, const RelayCause& cause);
  // The Remote switch, by the user or at start-up: opens or closes the
  // server; a failed open switches it back off.
  void SetRemote(bool on);
  bool RemoteOn() const { return remoteSwitch_; }
  // The remote access dialog's confirmed values.
  void SetRemoteAccess(const std::string& port, const std::string& password);
  // path becomes the configuration's name even when the load fails (the
  // save at shutdown then goes there); a load that went through resets the
  // run and starts the link.
  [[nodiscard]] FileResult Load(const std::string& path);
  // path becomes the configuration's name; a save that went through starts
  // the link.
  [[nodiscard]] FileResult Save(const std::string& path);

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

  // The captions as the settings file gave them (0..5 relays, 6..7 K1, K2).
  std::string Caption(int i) const;
  // What the editor shows (modes, programs, seconds timers, random windows,
  // sun rules, holidays, the place); changed only through the edits below.
  const quibrano::Tables& Tables() const { return store_; }
  // The remote server's port and password as confirmed.
  const RemoteSettings& RemoteAccess() const { return store_; }
  // The configuration's port number (its first line).
  int32_t PortNumber() const { return store_.PortNumber; }
  // A restore whose files are in place: its port number, tables, rules,
  // place and captions become the run's, which goes on as after a Load.
  void TakeRestored(const Store& restored, const std::array<std::string, 8>& captions, const std::string& source);

  // --- Edits ---------------------------------------------------------------
  // Each changes one value the editor shows, journals it once with its
  // source ("window", "web 192.0.2.7") and tells configChanged; setting a
  // value it already has is no edit. r is the relay 0..5, p the program
  // 0..5, w the random window 0..2. False, with nothing changed, for a
  // relay, program, window or value the editor does not offer.
  bool SetMode(int r, int32_t mode, const std::string& source);
  bool SelectProgram(int r, int p, const std::string& source);
  bool SetProgramDay(int r, int p, int32_t day, const std::string& source);
  bool SetProgramDate(int r, int p, double date, const std::string& source);
  bool SetProgramStart(int r, int p, double start, const std::string& source);
  bool SetProgramEnd(int r, int p, double end, const std::string& source);
  bool SetSecondsRepeat(int r, bool repeat, const std::string& source);
  bool SetSecondsStartAfter(int r, int32_t seconds, const std::string& source);
  bool SetSecondsEndAfter(int r, int32_t seconds, const std::string& source);
  bool SelectWindow(int r, int w, const std::string& source);
  bool SetWindowMaxMinutes(int r, int w, int32_t minutes, const std::string& source);
  bool SetWindowStart(int r, int w, double start, const std::string& source);
  bool SetWindowEnd(int r, int w, double end, const std::string& source);
  // i 0..5 the relays, 6 and 7 K1 and K2; a text with a line break is
  // refused, as the settings file keeps one caption a line.
  bool SetCaption(int i, const std::string& text, const std::string& source);
  // A program's start and end following the sun (offsets within 11:59,
  // clamps within the day); saved with the configuration.
  bool SetSunRule(int r, int p, const ProgramSunRule& rule, const std::string& source);
  // Ranges of local dates with the relays (bits 0..5) they hold off.
  bool SetHolidays(const std::vector<HolidayRange>& holidays, const std::string& source);
  // Where the sun times are computed for; nullopt for nowhere. It is kept
  // in quibrano.conf's [location] (the rest of that file untouched), which
  // is written first: why it was not taken (out of range, the file not
  // written, with nothing changed), empty when it was.
  [[nodiscard]] std::string SetLocation(const std::optional<Place>& place, const std::string& source);
  bool ClientConnected() const { return clients_ > 0; }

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

  // Builds the snapshot from the store and what the leaves reported; a
  // snapshot that differs from the last one is told.
  void Refresh();
  // What holds relay r in its mode now.
  std::optional<RelayCause> HeldBy(int r) const;
  // Each program's start and end on the local day of the last tick.
  void ProgramsToday(Snapshot& s);
  // The Remote switch as the settings file sets it: its handling runs when
  // it changes.
  void SetRemoteSwitch(bool on);

  // One edit: value becomes now, journaled as what with its source.
  template <typename T>
  bool Edit(T& value, const T& now, const std::string& what, const std::string& source);

  void ArmTimer2();
  // Reports the relay bits that differ from the last reported ones, each
  // with the cause; the word as it is now becomes the last reported one.
  void ReportRelays(const RelayCause& cause);
  // Hands on the changes a rule made and reported itself, each with its
  // cause (the program, window or input mode that made it).
  void ReportChanges(const RelayChanges& changes);
  // A poll tick's end: its poll cycle counted, its input changes reported.
  void LinkTickFinished(const RelayChanges& inputChanges, PollOutcome poll);
  // The state of each timer program's relay as its latest instant implies,
  // when the extension settings ask for it at start-up and after a Load.
  void CatchUpIfAsked();
  // At the end of the start-up: with restore on, the Toggle relays take the
  // state file's states and the file follows the relays from then on; with
  // it off, a state file left from an earlier run goes.
  void RestoreRelaysIfAsked();
  // Replaces the state file when what it keeps has changed.
  void KeepRelayState();
  // A file operation's outcome into the journal.
  void JournalFile(bool configuration, const FileResult& result, const std::string& note, bool save);
  Store& store_;
  std::unique_ptr<Leaves> leaves_;
  // Each carries its name as objectName, so tests and tools find it.
  QTimer* timer1_ = nullptr;         // "Timer1": 50 ms poll cycle
  SerialLink* link_ = nullptr;       // "Link": run control and the poll cycle; Timer1 ticks it
  QTimer* timer2_ = nullptr;         // "Timer2": second tick, re-armed after every whole second
  RemoteServer* server_ = nullptr;   // "ServerSocket1"
  TickHistory tickHistory_;  // what the second tick carries from one tick to the next
  Snapshot state_;
  // What the leaves reported, as the snapshot shows it.
  std::array<std::string, 8> captions_{};  // byte for byte as the settings file gave them
  bool remoteSwitch_ = false;
  int clients_ = 0;
  int dropWaiting_ = 0;
  int inputsShown_ = -1;     // bit 0 K1, bit 1 K2 as last reported; -1 before the first
  AdapterState adapter_ = AdapterState::Unknown;
  std::string port_;         // "COM 1" as the poll cycle last showed it
  std::string portProblem_;
  uint8_t sending_ = 0;      // the relay byte being shown, relay by relay
  std::optional<uint8_t> sent_;
  std::string deviceSpec_, device_;  // the device path of the port spec, looked up once per spec
  // The last change of each relay, for what holds it in its mode.
  std::array<std::optional<RelayCause>, kRelays> lastCause_{};
  StatusTexts texts_;
  int64_t tickDay_ = 0;
  int64_t tickEpochSeconds_ = 0;
  int32_t tickUtcOffset_ = 0;
  uint8_t reportedRelays_ = 0;
  uint64_t pollCycles_ = 0;
  uint64_t pollTimeouts_ = 0;
  bool shutDown_ = false;
  bool catchUpAtStart_ = false;
  bool restoreRelays_ = false;
  bool keepingRelays_ = false;  // the state file follows the relays
  std::string keptRelays_;      // what was last written to it
  std::string keepProblem_;     // the last failure to write it, journaled once
};

}  // namespace quibrano

Q_DECLARE_METATYPE(quibrano::RelayChange)
Q_DECLARE_METATYPE(quibrano::Snapshot)

// The run of the program: start-up and shutdown, the poll and second ticks,
// the serial link, the remote server and the commands (START, STOP, RESET,
// Load, Save, the port choice, the Remote switch). It touches no widget: a
// face of the program (the main window) attaches its views and is painted
// through them; headless, the journal alone says what happens.
#pragma once

#include <QObject>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fileerror.h"
#include "relaycause.h"
#include "relaycommand.h"
#include "store.h"
#include "fileviews.h"
#include "linkview.h"
#include "remoteview.h"
#include "secondtick.h"

class QTimer;

namespace quibrano {

class RemoteServer;
class SerialLink;

// What one face paints; any member may be null.
struct ViewSet {
  LinkView* link = nullptr;
  RemoteView* remote = nullptr;
  ConfigView* config = nullptr;
  SettingsView* settings = nullptr;
};

// The controller stands between the leaves and the faces: to the leaves it
// is the one view of each kind (it keeps what they read back: captions, the
// Remote switch, the indicator), and it hands every change on to the
// attached faces.
class Controller : public QObject,
                   private LinkView,
                   private RemoteView,
                   private ConfigView,
                   private SettingsView {
  Q_OBJECT
 public:
  // Builds the timers (running from here to the shutdown) and the server.
  explicit Controller(Store& store, QObject* parent = nullptr);
  ~Controller() override;

  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // A face to paint; it stays attached until Detach or the controller ends.
  void Attach(const ViewSet& views);
  void Detach(const ViewSet& views);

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

  // The captions as the settings file gave them (0..5 relays, 6..7 K1, K2).
  std::string Caption(int i) const;
  bool ClientConnected() const { return indicator_; }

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

 private:
  // LinkView, as the poll cycle and run control call it.
  void SetPortStatus(const std::string& text) override;
  void SetAdapterStatus(const std::string& text) override;
  void ShowRelay(int r, bool on) override;
  void ShowInput(int k, bool closed) override;
  void ShowRunState(bool linkOpen) override;
  void SetPortProblem(const std::string& reason) override;
  // RemoteView, as the server calls it.
  void SetIndicator(bool green) override;
  void SwitchRemoteOff() override;
  void ShowDropWaiting(int clients) override;
  // ConfigView, as a load calls it.
  void SelectPortItem(int index) override;
  void RefreshEditor() override;
  // SettingsView, as the settings file calls it.
  std::string LabelCaption(int i) const override;
  void SetLabelCaption(int i, const std::string& text) override;
  bool RemoteSwitch() const override;
  void SetRemoteSwitch(bool on) override;

  void ArmTimer2();
  // Reports the relay bits that differ from the last reported ones, each
  // with the cause; the word as it is now becomes the last reported one.
  void ReportRelays(const RelayCause& cause);
  // Hands on the changes a rule made and reported itself, each with its
  // cause (the program, window or input mode that made it).
  void ReportChanges(const RelayChanges& changes);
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
  void PaintRemoteSwitch();

  template <typename F>
  void ForEach(F f);

  Store& store_;
  // Each carries its name as objectName, so tests and tools find it.
  QTimer* timer1_ = nullptr;         // "Timer1": 50 ms poll cycle
  SerialLink* link_ = nullptr;       // "Link": run control and the poll cycle; Timer1 ticks it
  QTimer* timer2_ = nullptr;         // "Timer2": second tick, re-armed after every whole second
  RemoteServer* server_ = nullptr;   // "ServerSocket1"
  TickHistory tickHistory_;  // what the second tick carries from one tick to the next
  std::vector<ViewSet> views_;
  std::array<std::string, 8> captions_{};
  bool remoteSwitch_ = false;
  bool indicator_ = false;
  int inputsShown_ = -1;     // bit 0 K1, bit 1 K2 as last reported; -1 before the first
  int adapterShown_ = -1;    // 1 connected, 0 not, -1 before the first
  uint8_t reportedRelays_ = 0;
  bool shutDown_ = false;
  bool catchUpAtStart_ = false;
  bool restoreRelays_ = false;
  bool keepingRelays_ = false;  // the state file follows the relays
  std::string keptRelays_;      // what was last written to it
  std::string keepProblem_;     // the last failure to write it, journaled once
};

}  // namespace quibrano

Q_DECLARE_METATYPE(quibrano::RelayChange)

#include "controller.h"

#include <unistd.h>

#include <tuple>

#include <QDateTime>
#include <QTimer>

#include "clock.h"
#include "configfile.h"
#include "datetime.h"
#include "fileviews.h"
#include "journal.h"
#include "journaltext.h"
#include "linkview.h"
#include "modetexts.h"
#include "replacefile.h"
#include "relaystatefile.h"
#include "reset.h"
#include "seriallink.h"
#include "timerprograms.h"
#include "relayword.h"
#include "remoteserver.h"
#include "remoteview.h"
#include "runcontrol.h"
#include "secondtick.h"
#include "serialport.h"
#include "settingsfile.h"

namespace quibrano {
namespace {

constexpr int kPollMs = 50;

bool CaptionIndexOk(int i) { return i >= 0 && i < 8; }

// Days from 30 December 1899 to 1 January 1970.
const int64_t kUnixEpochDay = DaysFromCivil({1970, 1, 1});

// The local time as the second tick read it, as an instant: seconds since
// the epoch and the offset from UTC then, in the environment's time zone.
std::pair<int64_t, int32_t> InstantOf(const LocalTime& now) {
  const int64_t localSeconds = (now.day - kUnixEpochDay) * 86400 + now.ms / 1000;
  const CivilDate d = CivilFromDays(now.day);
  const QDateTime local(QDate(d.year, d.month, d.day), QTime(0, 0).addMSecs(now.ms), Qt::LocalTime);
  const int32_t offset = local.isValid() ? local.offsetFromUtc() : 0;
  return {localSeconds - offset, offset};
}

}  // namespace

// What the leaves report and read back, handled by the controller alone.
class Controller::Leaves : public LinkView, public RemoteView, public ConfigView, public SettingsView {
 public:
  explicit Leaves(Controller& c) : c_(c) {}

  // --- LinkView ---
  void ShowPort(int32_t portNumber, bool open) override {
    (void)open;  // the run state comes with ShowRunState
    c_.port_ = PortName(portNumber);
    c_.Refresh();
  }
  void ShowAdapter(bool connected) override {
    const AdapterState now = connected ? AdapterState::Connected : AdapterState::NotConnected;
    const bool changed = now != c_.adapter_;
    c_.adapter_ = now;
    c_.Refresh();
    if (changed) emit c_.adapterChanged(connected);
  }
  void ShowRelay(int r, bool on) override {
    if (r < 0 || r >= kRelays) return;
    const auto bit = static_cast<uint8_t>(1u << r);
    c_.sending_ = static_cast<uint8_t>(on ? c_.sending_ | bit : c_.sending_ & ~bit);
    // The poll cycle shows all six right after it wrote the relay byte.
    if (r != kRelays - 1) return;
    c_.sent_ = c_.sending_;
    c_.Refresh();
    emit c_.relayByteSent(c_.sending_);
  }
  void ShowInput(int k, bool closed) override {
    (void)closed;  // the store holds both
    // The debounce shows K1 then K2; the pair is reported once K2 is in.
    if (k != 1) return;
    c_.Refresh();
    const int bits = (c_.store_.K1Closed ? 1 : 0) | (c_.store_.K2Closed ? 2 : 0);
    if (bits == c_.inputsShown_) return;
    c_.inputsShown_ = bits;
    emit c_.inputsChanged(c_.store_.K1Closed, c_.store_.K2Closed);
  }
  void ShowRunState(bool linkOpen) override {
    (void)linkOpen;  // the store and the link hold it
    c_.Refresh();
    emit c_.linkChanged(c_.state_.link);
  }
  void SetPortProblem(const std::string& reason) override {
    c_.portProblem_ = reason;
    c_.Refresh();
  }

  // --- RemoteView ---
  void ShowClients(int connected) override {
    c_.clients_ = connected;
    c_.Refresh();
  }
  void SwitchRemoteOff() override { c_.SetRemote(false); }
  void ShowDropWaiting(int clients) override {
    c_.dropWaiting_ = clients;
    c_.Refresh();
  }

  // --- ConfigView ---
  // The port item follows the store's port number.
  void SelectPortItem(int index) override { (void)index; c_.Refresh(); }
  void RefreshEditor() override {
    c_.Refresh();
    emit c_.configChanged("load");
  }

  // --- SettingsView ---
  std::string LabelCaption(int i) const override { return c_.Caption(i); }
  void SetLabelCaption(int i, const std::string& text) override {
    if (!CaptionIndexOk(i)) return;
    c_.captions_[static_cast<size_t>(i)] = text;
    c_.Refresh();
  }
  bool RemoteSwitch() const override { return c_.remoteSwitch_; }
  void SetRemoteSwitch(bool on) override { c_.SetRemoteSwitch(on); }

 private:
  Controller& c_;
};

Controller::Controller(Store& store, QObject* parent)
    : QObject(parent), store_(store), leaves_(std::make_unique<Leaves>(*this)) {
  qRegisterMetaType<RelayChange>();
  qRegisterMetaType<Snapshot>();
  server_ = new RemoteServer(store_, static_cast<RemoteView&>(*leaves_), this);
  server_->setObjectName(QStringLiteral("ServerSocket1"));
  // A remote client's number: the word it asks for becomes the relay word,
  // with the client as its cause.
  connect(server_, &RemoteServer::relayWordAsked, this, [this](quint8 word, const QString& peer) {
    store_.RelayWord = word;
    ReportRelays({CauseKind::Remote, 0, peer.toStdString(), false});
  });
  link_ = new SerialLink(store_, static_cast<LinkView&>(*leaves_), this);
  link_->setObjectName(QStringLiteral("Link"));
  // The input logic runs at the end of a poll tick, which may end after
  // Timer1's handler has returned (the tick waits for the board); the tick
  // hands on what it changed, with the causes.
  connect(link_, &SerialLink::tickFinished, this, &Controller::ReportChanges);

  timer1_ = new QTimer(this);
  timer1_->setObjectName(QStringLiteral("Timer1"));
  timer1_->setInterval(kPollMs);
  timer2_ = new QTimer(this);
  timer2_->setObjectName(QStringLiteral("Timer2"));
  timer2_->setSingleShot(true);
  timer2_->setTimerType(Qt::PreciseTimer);
  connect(timer1_, &QTimer::timeout, this, &Controller::Timer1Timer);
  connect(timer2_, &QTimer::timeout, this, &Controller::Timer2Timer);
  timer1_->start();
  ArmTimer2();
  reportedRelays_ = store_.RelayWord & 0x3F;
  Refresh();
}

Controller::~Controller() {
  timer1_->stop();
  timer2_->stop();
  // The server and the link report to this controller; they go while the
  // controller still is one.
  delete server_;
  server_ = nullptr;
  delete link_;
  link_ = nullptr;
}

std::string Controller::DeviceOfPort(int index) { return DevicePathFor("COM" + std::to_string(index + 1)); }

// --- The run -------------------------------------------------------------------

FileResult Controller::StartUp() {
  store_.RemoteState = Idle;
  store_.PortNumber = 1;
  // What a save killed half-way left behind.
  RemoveStaleTemporaryFiles(".");
  tickHistory_ = TickHistory{};
  // Ticks the Remote switch as the file says, which opens the server before
  // the configuration is loaded.
  ReadSettings(store_, static_cast<SettingsView&>(*leaves_));
  std::vector<std::string> ruleWarnings;
  const FileResult loaded = LoadConfig(store_, static_cast<ConfigView&>(*leaves_), &ruleWarnings);
  JournalFile(true, loaded, {}, false);
  // What the relays start from, said once, so the journal of a run does not
  // begin with changes nobody made; whatever follows has a cause of its own.
  std::array<std::string, kRelays> captions;
  for (int r = 0; r < kRelays; ++r) captions[static_cast<size_t>(r)] = captions_[static_cast<size_t>(r)];
  JournalEvent(lcSwitch(), RelaysAtStartText(static_cast<uint8_t>(store_.RelayWord & 0x3F), captions));
  for (const std::string& warning : ruleWarnings) JournalProblem(lcFiles(), warning);
  if (loaded) return loaded;
  store_.Debounce = 0;
  store_.SecondCount = 0;
  store_.MinuteFlag = false;
  for (auto& t : store_.SecondsTimer) t.Elapsed = -1;
  BuildPortSpec(store_);
  link_->Open();
  for (int r = 0; r < kRelays; ++r) {
    store_.SecondsTimer[static_cast<size_t>(r)].Elapsed = -1;
    for (auto& c : store_.OffCountdown[static_cast<size_t>(r)]) c = 0;
  }
  ReportRelays({CauseKind::Load, 0, {}, false});
  CatchUpIfAsked();
  RestoreRelaysIfAsked();
  StartTicks(tickHistory_);
  Refresh();
  return {};
}

FileResult Controller::Shutdown() {
  // Shut down once: a later stop (a signal arriving during exit) must not
  // write the files a second time.
  if (shutDown_) return {};
  // Stopping the link rather than only closing the port: should the save
  // fail and the program go on, it shows the link as stopped, which it is,
  // and Save is usable at once.
  link_->Stop();
  std::string note;
  const FileResult saved = SaveConfig(store_, &note);
  JournalFile(true, saved, note, true);
  if (saved) return saved;
  note.clear();
  const FileResult written = WriteSettings(store_, static_cast<const SettingsView&>(*leaves_), &note);
  JournalFile(false, written, note, true);
  if (written) return written;
  server_->Release();
  timer1_->stop();
  timer2_->stop();
  shutDown_ = true;
  Refresh();
  return {};
}

// --- Commands ----------------------------------------------------------------------

void Controller::Start() {
  link_->Start();
  Refresh();
}

void Controller::Stop() {
  link_->Stop();
  Refresh();
}

void Controller::Reset() {
  ReportChanges(RunReset(store_));
}

void Controller::ChoosePort(int index) {
  link_->ChoosePort(index);
  Refresh();
}

void Controller::ToggleRelay(int r) {
  if (r < 0 || r >= kRelays) return;
  quibrano::ToggleRelay(store_, static_cast<uint8_t>(r));
  ReportRelays({CauseKind::TButton, 0, {}, false});
}

void Controller::CommandRelay(int r, RelayCommand command, const RelayCause& cause) {
  if (r < 0 || r >= kRelays) return;
  store_.RelayWord = WordAfter(store_.RelayWord, r, command);
  ReportRelays(cause);
}

void Controller::SetRemote(bool on) {
  remoteSwitch_ = on;
  Refresh();
  // A failed open comes back through SwitchRemoteOff, which runs this again
  // with the switch off.
  server_->SwitchChanged(on);
  Refresh();
}

void Controller::SetRemoteListenAddress(const std::string& address) { server_->SetListenAddress(address); }

void Controller::SetRemoteRetryOpen(bool on) { server_->SetRetryOpen(on); }

void Controller::SetRemoteAccess(const std::string& port, const std::string& password) {
  store_.RemotePort = port;
  store_.Password = password;
  Refresh();
}

FileResult Controller::Load(const std::string& path) {
  // The chosen name is current even when the load then fails, so the save
  // at shutdown goes there.
  store_.ConfigName = path;
  std::vector<std::string> ruleWarnings;
  const FileResult loaded = LoadConfig(store_, static_cast<ConfigView&>(*leaves_), &ruleWarnings);
  JournalFile(true, loaded, {}, false);
  for (const std::string& warning : ruleWarnings) JournalProblem(lcFiles(), warning);
  if (loaded) return loaded;
  BuildPortSpec(store_);
  // The RESET that follows a load is part of the load: its changes are
  // reported with the load as their cause.
  RunReset(store_);
  ReportRelays({CauseKind::Load, 0, {}, false});
  CatchUpIfAsked();
  link_->Start();
  Refresh();
  return {};
}

FileResult Controller::Save(const std::string& path) {
  store_.ConfigName = path;
  std::string note;
  const FileResult saved = SaveConfig(store_, &note);
  JournalFile(true, saved, note, true);
  if (saved) return saved;
  link_->Start();
  Refresh();
  return {};
}

// --- Timers ---------------------------------------------------------------------------

void Controller::Timer1Timer() { link_->Tick(); }

int Controller::MsUntilNextTick(int msOfDay) {
  const int intoSecond = ((msOfDay % 1000) + 1000) % 1000;
  return 1000 - intoSecond + kTickLateMs;
}

void Controller::ArmTimer2() { timer2_->start(MsUntilNextTick(GetClock().Now().ms)); }

void Controller::Timer2Timer() {
  const TickResult tick = SecondTick(store_, tickHistory_);
  const LocalTime now = GetClock().Now();
  texts_ = tick.texts;
  tickDay_ = now.day;
  std::tie(tickEpochSeconds_, tickUtcOffset_) = InstantOf(now);
  for (const std::string& note : tick.notes) JournalEvent(lcSwitch(), note);
  ReportChanges(tick.changes);
  // The tick's last step: the drop sequence is over, the server closes.
  if (tick.closeServer) server_->Close();
  Refresh();
  emit statusTexts(tick.texts.dateLine, tick.texts.timeLine);
  ArmTimer2();
}

void Controller::ReportRelays(const RelayCause& cause) {
  const auto now = static_cast<uint8_t>(store_.RelayWord & 0x3F);
  const RelayChanges changes = ChangesBetween(reportedRelays_, now, cause);
  reportedRelays_ = now;
  for (const RelayChange& c : changes) lastCause_[static_cast<size_t>(c.relay)] = c.cause;
  // Whoever hears of a change finds it in the snapshot already.
  Refresh();
  for (const RelayChange& c : changes) emit relayChanged(c);
  KeepRelayState();
}

void Controller::ReportChanges(const RelayChanges& changes) {
  RelayChanges told;
  for (const RelayChange& c : changes) {
    const auto bit = static_cast<uint8_t>(1u << c.relay);
    const bool was = (reportedRelays_ & bit) != 0;
    if (was == c.on) continue;
    reportedRelays_ = static_cast<uint8_t>(c.on ? reportedRelays_ | bit : reportedRelays_ & ~bit);
    lastCause_[static_cast<size_t>(c.relay)] = c.cause;
    told.push_back(c);
  }
  Refresh();
  for (const RelayChange& c : told) emit relayChanged(c);
  KeepRelayState();
}

void Controller::CatchUpIfAsked() {
  if (catchUpAtStart_) ReportChanges(CatchUpTimerPrograms(store_));
}

void Controller::RestoreRelaysIfAsked() {
  if (!restoreRelays_) {
    // Kept from a run with restore on: the day it is switched on again, its
    // states would be old ones.
    if (unlink(kRelayStateFile) == 0) JournalEvent(lcFiles(), std::string(kRelayStateFile) + " removed: [relays] restore is off");
    return;
  }
  const RelayStateRead read = ReadRelayState(kRelayStateFile);
  if (!read.problem.empty()) JournalProblem(lcFiles(), read.problem);
  if (read.relays) {
    for (int r = 0; r < kRelays; ++r) {
      const auto relay = static_cast<uint8_t>(r);
      if (!((read.relays->kept >> r) & 1u) || store_.Modes(r) != Toggle) continue;
      if ((read.relays->on >> r) & 1u)
        SetRelay(store_, relay);
      else
        ClearRelay(store_, relay);
    }
    ReportRelays({CauseKind::Restored, 0, {}, false});
  }
  keepingRelays_ = true;
  KeepRelayState();
}

void Controller::KeepRelayState() {
  if (!keepingRelays_) return;
  const std::string text = RelayStateText(store_);
  if (text == keptRelays_) return;
  // Taken as written even when the write fails: the next change tries
  // again, not every tick.
  keptRelays_ = text;
  const FileResult written = WriteRelayState(kRelayStateFile, text);
  const std::string problem =
      written ? std::string(kRelayStateFile) + " not written: " + written->text + "; the relays' state is not kept"
              : std::string();
  if (problem != keepProblem_ && !problem.empty()) JournalProblem(lcFiles(), problem);
  keepProblem_ = problem;
}

void Controller::JournalFile(bool configuration, const FileResult& result, const std::string& note, bool save) {
  const FileKind kind = configuration ? FileKind::Configuration : FileKind::Settings;
  const std::string name = configuration ? store_.ConfigName : std::string("relf.ini");
  if (!note.empty()) JournalEvent(lcFiles(), note);
  if (result) {
    JournalProblem(lcFiles(), FileText(kind, name, save ? FileAction::SaveFailed : FileAction::LoadFailed, result->text));
  } else {
    JournalEvent(lcFiles(), FileText(kind, name, save ? FileAction::Saved : FileAction::Loaded));
  }
}

// --- The snapshot -----------------------------------------------------------------------

std::optional<RelayCause> Controller::HeldBy(int r) const {
  const int32_t mode = store_.Modes(r);
  if (mode >= IfK1 && mode <= IfK1XorK2) return RelayCause{CauseKind::InputLogic, 0, ModeText(mode), false};
  // The rule of the mode holds the relay once it has switched it; anything
  // else that switched it since (T button, remote, MQTT, RESET) lets go.
  CauseKind rule;
  switch (mode) {
    case Timer: rule = CauseKind::TimerProgram; break;
    case SecTimer: rule = CauseKind::SecondsTimer; break;
    case Random: rule = CauseKind::RandomWindow; break;
    case ClockPulse: rule = CauseKind::ClockPulse; break;
    default: return std::nullopt;
  }
  const std::optional<RelayCause>& last = lastCause_[static_cast<size_t>(r)];
  if (last && last->kind == rule) return last;
  return std::nullopt;
}

void Controller::Refresh() {
  Snapshot s;
  for (int r = 0; r < kRelays; ++r) {
    RelaySnapshot& relay = s.relays[static_cast<size_t>(r)];
    relay.caption = captions_[static_cast<size_t>(r)];
    relay.mode = store_.Modes(r);
    relay.on = ((store_.RelayWord >> r) & 1u) != 0;
    relay.heldBy = HeldBy(r);
  }
  s.inputCaptions = {captions_[6], captions_[7]};
  s.k1Closed = store_.K1Closed;
  s.k2Closed = store_.K2Closed;
  s.inputsKnown = inputsShown_ >= 0 || state_.inputsKnown;
  s.sentRelays = sent_;
  s.adapter = adapter_;
  s.link = !store_.PortOpen ? LinkState::Stopped : link_ && link_->DeviceGone() ? LinkState::WaitingForDevice : LinkState::Open;
  s.linkProblem = portProblem_;
  s.portIndex = store_.PortNumber >= 1 && store_.PortNumber <= 8 ? store_.PortNumber - 1 : -1;
  s.port = port_;
  if (store_.PortSpec != deviceSpec_) {
    deviceSpec_ = store_.PortSpec;
    device_ = DevicePathFor(deviceSpec_);
  }
  s.device = device_;
  const bool listening = server_ && server_->IsListening();
  s.remote = !listening ? RemoteServerState::Off : remoteSwitch_ ? RemoteServerState::Listening : RemoteServerState::Dropping;
  s.remoteSwitch = remoteSwitch_;
  s.remotePort = listening ? server_->ListeningPort() : 0;
  s.remoteClients = clients_;
  s.dropWaiting = dropWaiting_;
  s.epochSeconds = tickEpochSeconds_;
  s.utcOffsetSeconds = tickUtcOffset_;
  s.localDay = tickDay_;
  s.dateLine = texts_.dateLine;
  s.timeLine = texts_.timeLine;
  if (s == state_) return;
  state_ = std::move(s);
  emit stateChanged(state_);
}

std::string Controller::Caption(int i) const {
  return CaptionIndexOk(i) ? captions_[static_cast<size_t>(i)] : std::string();
}

void Controller::SetRemoteSwitch(bool on) {
  // Setting the switch runs its handling, as ticking the box does.
  if (on != remoteSwitch_) SetRemote(on);
}

}  // namespace quibrano

#include "controller.h"

#include <QTimer>
#include <algorithm>
#include <tuple>

#include "clock.h"
#include "configfile.h"
#include "controllerleaves.h"
#include "editcommands.h"
#include "extensionsettings.h"
#include "journal.h"
#include "journaltext.h"
#include "relaystatefile.h"
#include "relaystatekeeper.h"
#include "remoteserver.h"
#include "replacefile.h"
#include "reset.h"
#include "restorer.h"
#include "runcontrol.h"
#include "secondtick.h"
#include "seriallink.h"
#include "serialport.h"
#include "settingsfile.h"
#include "snapshotbuilder.h"
#include "suntimes.h"
#include "timerprograms.h"

// Edits of what the configuration holds, with who made them.
Q_LOGGING_CATEGORY(lcEdit, "quibrano.edit")

namespace quibrano {
namespace {

constexpr int kPollMs = 50;

}  // namespace

Controller::Controller(Store& store, QObject* parent)
    : QObject(parent),
      store_(store),
      leaves_(std::make_unique<Leaves>(*this)),
      reported_(std::make_unique<Reported>()),
      snapshots_(std::make_unique<SnapshotBuilder>(store)),
      edits_(std::make_unique<EditCommands>(store, reported_->captions, kExtensionSettingsFile)),
      restorer_(std::make_unique<Restorer>(*this, QUIBRANO_VERSION)) {
  qRegisterMetaType<RelayChange>();
  qRegisterMetaType<Snapshot>();
  server_ = new RemoteServer(store_, static_cast<RemoteView&>(*leaves_), this);
  server_->setObjectName(QStringLiteral("ServerSocket1"));
  // A remote client's number orders every bit of the relay word.
  connect(server_, &RemoteServer::relayWordAsked, this, [this](quint8 word, const QString& peer) {
    CommandRelays(OrdersForWord(word), {CauseKind::Remote, 0, peer.toStdString(), false});
  });
  link_ = new SerialLink(store_, static_cast<LinkView&>(*leaves_), this);
  link_->setObjectName(QStringLiteral("Link"));
  // The input logic runs at the end of a poll tick, which may end after
  // Timer1's handler has returned (the tick waits for the board); the tick
  // hands on what it changed, with the causes.
  connect(link_, &SerialLink::tickFinished, this, &Controller::LinkTickFinished);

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
  JournalFileOutcome(FileKind::Configuration, store_.ConfigName, loaded, {}, false);
  // What the relays start from, said once, so the journal of a run does not
  // begin with changes nobody made; whatever follows has a cause of its own.
  std::array<std::string, kRelays> captions;
  for (int r = 0; r < kRelays; ++r) captions[static_cast<size_t>(r)] = reported_->captions[static_cast<size_t>(r)];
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
  JournalFileOutcome(FileKind::Configuration, store_.ConfigName, saved, note, true);
  if (saved) return saved;
  note.clear();
  const FileResult written = WriteSettings(store_, static_cast<const SettingsView&>(*leaves_), &note);
  JournalFileOutcome(FileKind::Settings, "relf.ini", written, note, true);
  if (written) return written;
  server_->Release();
  timer1_->stop();
  timer2_->stop();
  // The last state on the disk before the program ends.
  if (keeper_) keeper_->Flush();
  shutDown_ = true;
  Refresh();
  return {};
}

// --- Commands ----------------------------------------------------------------------

void Controller::Start() { link_->Start(); Refresh(); }
void Controller::Stop() { link_->Stop(); Refresh(); }
void Controller::Reset() { ReportChanges(RunReset(store_)); }
void Controller::ChoosePort(int index) { link_->ChoosePort(index); Refresh(); }

void Controller::CommandRelays(const RelayOrders& orders, const RelayCause& cause) {
  store_.RelayWord = WordAfter(store_.RelayWord, orders);
  ReportRelays(cause);
}

void Controller::CommandRelay(int r, RelayCommand command, const RelayCause& cause) {
  if (r < 0 || r >= kRelays) return;
  RelayOrders orders;
  orders[static_cast<size_t>(r)] = command;
  CommandRelays(orders, cause);
}

void Controller::SetRemote(bool on) {
  reported_->remoteSwitch = on;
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

EditResult Controller::SetFirstPassword(const std::string& password, const std::string& source) {
  if (!store_.Password.empty())
    return {"a password is set already; it is changed in the window's remote access dialog", false};
  // relf.ini keeps it as one line, and the remote port compares the
  // client's whole message with it.
  const bool blank = password.find_first_not_of(" \t") == std::string::npos;
  const bool oneLine = std::none_of(password.begin(), password.end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
  size_t characters = 0;  // UTF-8: the lead bytes
  for (const char c : password) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (blank || !oneLine || characters < kMinPasswordLength || password.size() > kMaxPasswordLength)
    return {"a password needs at least " + std::to_string(kMinPasswordLength) + " characters (at most " +
                std::to_string(kMaxPasswordLength) + " bytes), not only blanks, and no control characters",
            false};
  // Written from a copy: the write strips the configuration's name, which
  // the run keeps as it is until its end.
  Store settings;
  static_cast<RemoteSettings&>(settings) = store_;
  settings.ConfigName = store_.ConfigName;
  settings.Password = password;
  std::string note;
  const FileResult written = WriteSettings(settings, static_cast<const SettingsView&>(*leaves_), &note);
  if (!note.empty()) JournalEvent(lcFiles(), note);
  if (written) {
    JournalProblem(lcFiles(), "remote password not set (" + source + "): relf.ini not written, " + written->text);
    return {"relf.ini cannot be written (" + written->text + "); no password is set", true};
  }
  store_.Password = password;
  JournalEvent(lcRemote(), "remote password set (" + source + "); it holds for the remote port and the web page");
  Refresh();
  return {};
}

FileResult Controller::Load(const std::string& path) {
  // The chosen name is current even when the load then fails, so the save
  // at shutdown goes there.
  store_.ConfigName = path;
  std::vector<std::string> ruleWarnings;
  const FileResult loaded = LoadConfig(store_, static_cast<ConfigView&>(*leaves_), &ruleWarnings);
  JournalFileOutcome(FileKind::Configuration, store_.ConfigName, loaded, {}, false);
  for (const std::string& warning : ruleWarnings) JournalProblem(lcFiles(), warning);
  if (loaded) return loaded;
  GoOnAfterLoad();
  return {};
}

void Controller::GoOnAfterLoad() {
  BuildPortSpec(store_);
  // The RESET that follows a load is part of the load: its changes are
  // reported with the load as their cause.
  RunReset(store_);
  ReportRelays({CauseKind::Load, 0, {}, false});
  CatchUpIfAsked();
  link_->Start();
  Refresh();
}

void Controller::TakeRestored(const Store& restored, const std::array<std::string, 8>& captions,
                              const std::string& source) {
  const std::string name = store_.ConfigName;
  static_cast<quibrano::Tables&>(store_) = restored;
  store_.ConfigName = name;
  store_.PortNumber = restored.PortNumber;
  reported_->captions = captions;
  ForgetSunDay(store_);
  GoOnAfterLoad();
  emit configChanged(source);
}

FileResult Controller::Save(const std::string& path) {
  store_.ConfigName = path;
  std::string note;
  const FileResult saved = SaveConfig(store_, &note);
  JournalFileOutcome(FileKind::Configuration, store_.ConfigName, saved, note, true);
  if (saved) return saved;
  link_->Start();
  Refresh();
  return {};
}

EditResult Controller::WriteBackup(const std::string& path) {
  std::string why = restorer_->BackupToFile(path);
  return {std::move(why), true};
}

EditResult Controller::RestoreBackup(const std::string& path, const std::string& source) {
  Restorer::Outcome outcome = restorer_->RestoreFromFile(path, source);
  return {std::move(outcome.why), !outcome.refused};
}

LoginGuard& Controller::Logins() { return server_->Guard(); }

// --- Timers ---------------------------------------------------------------------------

void Controller::Timer1Timer() { link_->Tick(); }

int Controller::MsUntilNextTick(int msOfDay) {
  const int intoSecond = ((msOfDay % 1000) + 1000) % 1000;
  return 1000 - intoSecond + kTickLateMs;
}

void Controller::ArmTimer2() { timer2_->start(MsUntilNextTick(GetClock().Now().ms)); }

void Controller::Timer2Timer() {
  const int64_t sunDay = store_.SunDay.day;
  const TickResult tick = SecondTick(store_, tickHistory_);
  const LocalTime now = GetClock().Now();
  reported_->dateLine = tick.texts.dateLine;
  reported_->timeLine = tick.texts.timeLine;
  reported_->tickDay = now.day;
  std::tie(reported_->tickEpochSeconds, reported_->tickUtcOffset) = InstantOf(now);
  for (const std::string& note : tick.notes) JournalEvent(lcSwitch(), note);
  ReportChanges(tick.changes);
  // The tick's last step: the drop sequence is over, the server closes.
  if (tick.closeServer) server_->Close();
  Refresh();
  emit statusTexts(tick.texts.dateLine, tick.texts.timeLine);
  if (store_.SunDay.day != sunDay && store_.SunDay.day != SunDayTimes{}.day) emit sunTimesChanged();
  ArmTimer2();
}

void Controller::ReportRelays(const RelayCause& cause) {
  const auto now = static_cast<uint8_t>(store_.RelayWord & 0x3F);
  const RelayChanges changes = ChangesBetween(reportedRelays_, now, cause);
  reportedRelays_ = now;
  Tell(changes);
}

void Controller::Tell(const RelayChanges& changes) {
  for (const RelayChange& c : changes) snapshots_->Switched(c);
  // Whoever hears of a change finds it in the snapshot already.
  Refresh();
  for (const RelayChange& c : changes) emit relayChanged(c);
  if (keeper_) keeper_->Keep(RelayStateText(store_));
}

void Controller::LinkTickFinished(const RelayChanges& inputChanges, PollOutcome poll) {
  if (poll != PollOutcome::None) ++pollCycles_;
  if (poll == PollOutcome::TimedOut) ++pollTimeouts_;
  ReportChanges(inputChanges);
}

void Controller::ReportChanges(const RelayChanges& changes) {
  RelayChanges told;
  for (const RelayChange& c : changes) {
    const auto bit = static_cast<uint8_t>(1u << c.relay);
    const bool was = (reportedRelays_ & bit) != 0;
    if (was == c.on) continue;
    reportedRelays_ = static_cast<uint8_t>(c.on ? reportedRelays_ | bit : reportedRelays_ & ~bit);
    told.push_back(c);
  }
  Tell(told);
}

void Controller::CatchUpIfAsked() {
  if (catchUpAtStart_) ReportChanges(CatchUpTimerPrograms(store_));
}

void Controller::RestoreRelaysIfAsked() {
  if (!restoreRelays_) {
    RelayStateKeeper(kRelayStateFile).Forget();
    return;
  }
  keeper_ = std::make_unique<RelayStateKeeper>(kRelayStateFile);
  connect(keeper_.get(), &RelayStateKeeper::problemChanged, this, [this](const std::string& problem) {
    reported_->relayStateProblem = problem;
    Refresh();
  });
  if (keeper_->RestoreInto(store_)) ReportRelays({CauseKind::Restored, 0, {}, false});
  keeper_->Keep(RelayStateText(store_));
}

std::optional<bool> Controller::RelayStateFailing() const {
  if (!keeper_) return std::nullopt;
  return !keeper_->Problem().empty();
}

// --- Edits -------------------------------------------------------------------------------

EditResult Controller::Told(const Edit& edit, const std::string& source) {
  if (!edit.Changed()) return {edit.why, edit.failed};
  JournalEvent(lcEdit(), edit.line + " (" + source + ")");
  Refresh();
  emit configChanged(source);
  return {};
}

EditResult Controller::SetMode(int r, int32_t mode, const std::string& source) { return Told(edits_->Mode(r, mode), source); }
EditResult Controller::SetProgram(int r, int p, const ProgramValues& values, const std::string& source) {
  return Told(edits_->Program(r, p, values), source);
}

EditResult Controller::SetSunRule(int r, int p, const ProgramSunRule& rule, const std::string& source) {
  return Told(edits_->SunRule(r, p, rule), source);
}

EditResult Controller::SetSecondsTimer(int r, const SecondsTimerValues& values, const std::string& source) {
  return Told(edits_->SecondsTimer(r, values), source);
}

EditResult Controller::SetRandomWindow(int r, int w, const WindowValues& values, const std::string& source) {
  return Told(edits_->RandomWindow(r, w, values), source);
}

EditResult Controller::SetCaption(int i, const std::string& text, const std::string& source) {
  return Told(edits_->Caption(i, text), source);
}

EditResult Controller::SetHolidays(const std::vector<HolidayRange>& holidays, const std::string& source) {
  return Told(edits_->Holidays(holidays), source);
}

EditResult Controller::SetLocation(const std::optional<Place>& place, const std::string& source) {
  const Edit edit = edits_->Location(place);
  if (edit.failed) JournalProblem(lcFiles(), edit.why + "; the location stays as it was (" + source + ")");
  return Told(edit, source);
}

EditResult Controller::SelectProgram(int r, int p, const std::string& source) {
  return Told(edits_->SelectProgram(r, p), source);
}

EditResult Controller::SelectWindow(int r, int w, const std::string& source) {
  return Told(edits_->SelectWindow(r, w), source);
}

ProgramValues Controller::Program(int r, int p) const { return edits_->ProgramOf(r, p); }
SecondsTimerValues Controller::SecondsTimer(int r) const { return edits_->SecondsTimerOf(r); }
WindowValues Controller::RandomWindow(int r, int w) const { return edits_->RandomWindowOf(r, w); }

// --- The snapshot -----------------------------------------------------------------------

void Controller::Refresh() {
  reported_->deviceGone = link_ && link_->DeviceGone();
  reported_->listening = server_ && server_->IsListening();
  reported_->listeningPort = reported_->listening ? server_->ListeningPort() : 0;
  Snapshot s = snapshots_->Build(*reported_, state_);
  if (s == state_) return;
  state_ = std::move(s);
  emit stateChanged(state_);
}

bool Controller::RemoteOn() const { return reported_->remoteSwitch; }
bool Controller::ClientConnected() const { return reported_->clients > 0; }

std::string Controller::Caption(int i) const {
  return i >= 0 && i < 8 ? reported_->captions[static_cast<size_t>(i)] : std::string();
}

void Controller::SetRemoteSwitch(bool on) {
  // Setting the switch runs its handling, as ticking the box does.
  if (on != reported_->remoteSwitch) SetRemote(on);
}

}  // namespace quibrano

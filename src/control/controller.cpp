#include "controller.h"

#include <unistd.h>

#include <QTimer>

#include "clock.h"
#include "configfile.h"
#include "journal.h"
#include "journaltext.h"
#include "replacefile.h"
#include "relaystatefile.h"
#include "reset.h"
#include "seriallink.h"
#include "timerprograms.h"
#include "relayword.h"
#include "remoteserver.h"
#include "runcontrol.h"
#include "secondtick.h"
#include "settingsfile.h"

namespace quibrano {
namespace {

constexpr int kPollMs = 50;

bool CaptionIndexOk(int i) { return i >= 0 && i < 8; }

}  // namespace

Controller::Controller(Store& store, QObject* parent) : QObject(parent), store_(store) {
  qRegisterMetaType<RelayChange>();
  server_ = new RemoteServer(store_, static_cast<RemoteView&>(*this), this);
  server_->setObjectName(QStringLiteral("ServerSocket1"));
  // A remote client's number: the word it asks for becomes the relay word,
  // with the client as its cause.
  connect(server_, &RemoteServer::relayWordAsked, this, [this](quint8 word, const QString& peer) {
    store_.RelayWord = word;
    ReportRelays({CauseKind::Remote, 0, peer.toStdString(), false});
  });
  link_ = new SerialLink(store_, static_cast<LinkView&>(*this), this);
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
}

Controller::~Controller() {
  timer1_->stop();
  timer2_->stop();
  // The server reports to this controller; it goes while the controller
  // still is one.
  delete server_;
  server_ = nullptr;
}

void Controller::Attach(const ViewSet& views) { views_.push_back(views); }

void Controller::Detach(const ViewSet& views) {
  std::erase_if(views_, [&views](const ViewSet& v) {
    return v.link == views.link && v.remote == views.remote && v.config == views.config &&
           v.settings == views.settings;
  });
}

template <typename F>
void Controller::ForEach(F f) {
  // A copy: a view may detach itself while it is painted.
  const std::vector<ViewSet> views = views_;
  for (const ViewSet& v : views) f(v);
}

// --- The run -------------------------------------------------------------------

FileResult Controller::StartUp() {
  store_.RemoteState = Idle;
  store_.PortNumber = 1;
  // What a save killed half-way left behind.
  RemoveStaleTemporaryFiles(".");
  tickHistory_ = TickHistory{};
  // Ticks the Remote switch as the file says, which opens the server before
  // the configuration is loaded.
  ReadSettings(store_, static_cast<SettingsView&>(*this));
  std::vector<std::string> ruleWarnings;
  const FileResult loaded = LoadConfig(store_, static_cast<ConfigView&>(*this), &ruleWarnings);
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
  const FileResult written = WriteSettings(store_, static_cast<const SettingsView&>(*this), &note);
  JournalFile(false, written, note, true);
  if (written) return written;
  server_->Release();
  timer1_->stop();
  timer2_->stop();
  shutDown_ = true;
  return {};
}

// --- Commands ----------------------------------------------------------------------

void Controller::Start() { link_->Start(); }
void Controller::Stop() { link_->Stop(); }

void Controller::Reset() {
  ReportChanges(RunReset(store_));
}

void Controller::ChoosePort(int index) { link_->ChoosePort(index); }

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
  PaintRemoteSwitch();
  // A failed open comes back through SwitchRemoteOff, which runs this again
  // with the switch off.
  server_->SwitchChanged(on);
}

void Controller::SetRemoteListenAddress(const std::string& address) { server_->SetListenAddress(address); }

void Controller::SetRemoteRetryOpen(bool on) { server_->SetRetryOpen(on); }

void Controller::SetRemoteAccess(const std::string& port, const std::string& password) {
  store_.RemotePort = port;
  store_.Password = password;
}

FileResult Controller::Load(const std::string& path) {
  // The chosen name is current even when the load then fails, so the save
  // at shutdown goes there.
  store_.ConfigName = path;
  std::vector<std::string> ruleWarnings;
  const FileResult loaded = LoadConfig(store_, static_cast<ConfigView&>(*this), &ruleWarnings);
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
  return {};
}

FileResult Controller::Save(const std::string& path) {
  store_.ConfigName = path;
  std::string note;
  const FileResult saved = SaveConfig(store_, &note);
  JournalFile(true, saved, note, true);
  if (saved) return saved;
  link_->Start();
  return {};
}

std::string Controller::Caption(int i) const { return LabelCaption(i); }

// --- Timers ---------------------------------------------------------------------------

void Controller::Timer1Timer() { link_->Tick(); }

int Controller::MsUntilNextTick(int msOfDay) {
  const int intoSecond = ((msOfDay % 1000) + 1000) % 1000;
  return 1000 - intoSecond + kTickLateMs;
}

void Controller::ArmTimer2() { timer2_->start(MsUntilNextTick(GetClock().Now().ms)); }

void Controller::Timer2Timer() {
  const TickResult tick = SecondTick(store_, tickHistory_);
  for (const std::string& note : tick.notes) JournalEvent(lcSwitch(), note);
  ReportChanges(tick.changes);
  // The tick's last step: the drop sequence is over, the server closes.
  if (tick.closeServer) server_->Close();
  emit statusTexts(tick.texts.dateLine, tick.texts.timeLine);
  ArmTimer2();
}

void Controller::ReportRelays(const RelayCause& cause) {
  const auto now = static_cast<uint8_t>(store_.RelayWord & 0x3F);
  const RelayChanges changes = ChangesBetween(reportedRelays_, now, cause);
  reportedRelays_ = now;
  for (const RelayChange& c : changes) emit relayChanged(c);
  KeepRelayState();
}

void Controller::ReportChanges(const RelayChanges& changes) {
  for (const RelayChange& c : changes) {
    const auto bit = static_cast<uint8_t>(1u << c.relay);
    const bool was = (reportedRelays_ & bit) != 0;
    if (was == c.on) continue;
    reportedRelays_ = static_cast<uint8_t>(c.on ? reportedRelays_ | bit : reportedRelays_ & ~bit);
    emit relayChanged(c);
  }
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

// --- What the leaves report, handed on to the faces -----------------------------------

void Controller::SetPortStatus(const std::string& text) {
  ForEach([&](const ViewSet& v) { if (v.link) v.link->SetPortStatus(text); });
}

void Controller::SetAdapterStatus(const std::string& text) {
  const int connected = text == "Adapter  connected" ? 1 : 0;
  ForEach([&](const ViewSet& v) { if (v.link) v.link->SetAdapterStatus(text); });
  if (connected != adapterShown_) {
    adapterShown_ = connected;
    emit adapterChanged(connected == 1);
  }
}

void Controller::ShowRelay(int r, bool on) {
  ForEach([&](const ViewSet& v) { if (v.link) v.link->ShowRelay(r, on); });
  // The poll cycle shows all six right after it wrote the relay byte.
  if (r == kRelays - 1) emit relayByteSent(static_cast<quint8>(store_.RelayWord & 0x3F));
}

void Controller::ShowInput(int k, bool closed) {
  ForEach([&](const ViewSet& v) { if (v.link) v.link->ShowInput(k, closed); });
  // The debounce shows K1 then K2; the pair is reported once K2 is in.
  if (k != 1) return;
  const int bits = (store_.K1Closed ? 1 : 0) | (store_.K2Closed ? 2 : 0);
  if (bits == inputsShown_) return;
  inputsShown_ = bits;
  emit inputsChanged(store_.K1Closed, store_.K2Closed);
}

void Controller::SetPortProblem(const std::string& reason) {
  ForEach([&](const ViewSet& v) { if (v.link) v.link->SetPortProblem(reason); });
}

void Controller::ShowRunState(bool linkOpen) {
  ForEach([&](const ViewSet& v) { if (v.link) v.link->ShowRunState(linkOpen); });
}

void Controller::SetIndicator(bool green) {
  indicator_ = green;
  ForEach([&](const ViewSet& v) { if (v.remote) v.remote->SetIndicator(green); });
}

void Controller::SwitchRemoteOff() { SetRemote(false); }

void Controller::ShowDropWaiting(int clients) {
  ForEach([&](const ViewSet& v) { if (v.remote) v.remote->ShowDropWaiting(clients); });
}

void Controller::SelectPortItem(int index) {
  ForEach([&](const ViewSet& v) { if (v.config) v.config->SelectPortItem(index); });
}

void Controller::RefreshEditor() {
  ForEach([&](const ViewSet& v) { if (v.config) v.config->RefreshEditor(); });
}

std::string Controller::LabelCaption(int i) const {
  return CaptionIndexOk(i) ? captions_[static_cast<size_t>(i)] : std::string();
}

void Controller::SetLabelCaption(int i, const std::string& text) {
  if (!CaptionIndexOk(i)) return;
  captions_[static_cast<size_t>(i)] = text;
  ForEach([&](const ViewSet& v) { if (v.settings) v.settings->SetLabelCaption(i, text); });
}

bool Controller::RemoteSwitch() const { return remoteSwitch_; }

void Controller::SetRemoteSwitch(bool on) {
  // Setting the switch runs its handling, as ticking the box does.
  if (on != remoteSwitch_) SetRemote(on);
}


void Controller::PaintRemoteSwitch() {
  ForEach([&](const ViewSet& v) { if (v.settings) v.settings->SetRemoteSwitch(remoteSwitch_); });
}

}  // namespace quibrano

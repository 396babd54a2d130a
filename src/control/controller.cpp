#include "controller.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <tuple>

#include <QDateTime>
#include <QTimer>

#include "clock.h"
#include "configfile.h"
#include "datetime.h"
#include "editorrules.h"
#include "fileviews.h"
#include "journal.h"
#include "journaltext.h"
#include "linkview.h"
#include "extensionsettings.h"
#include "locationsection.h"
#include "modetexts.h"
#include "replacefile.h"
#include "relaystatefile.h"
#include "rulesfile.h"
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
#include "sun.h"
#include "suntimes.h"

// Edits of what the configuration holds, with who made them.
Q_LOGGING_CATEGORY(lcEdit, "quibrano.edit")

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
  std::string Caption(int i) const override { return c_.Caption(i); }
  void SetCaption(int i, const std::string& text) override {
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

void Controller::TakeRestored(const Store& restored, const std::array<std::string, 8>& captions,
                              const std::string& source) {
  const std::string name = store_.ConfigName;
  static_cast<quibrano::Tables&>(store_) = restored;
  store_.ConfigName = name;
  store_.PortNumber = restored.PortNumber;
  captions_ = captions;
  ForgetSunDay(store_);
  BuildPortSpec(store_);
  RunReset(store_);
  ReportRelays({CauseKind::Load, 0, {}, false});
  CatchUpIfAsked();
  link_->Start();
  Refresh();
  emit configChanged(source);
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
  texts_ = tick.texts;
  tickDay_ = now.day;
  std::tie(tickEpochSeconds_, tickUtcOffset_) = InstantOf(now);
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
  for (const RelayChange& c : changes) lastCause_[static_cast<size_t>(c.relay)] = c.cause;
  // Whoever hears of a change finds it in the snapshot already.
  Refresh();
  for (const RelayChange& c : changes) emit relayChanged(c);
  KeepRelayState();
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

// --- Edits -------------------------------------------------------------------------------

namespace {

bool RelayOk(int r) { return r >= 0 && r < kRelays; }
bool SlotOk(int p) { return p >= 0 && p < kSlots; }
bool WindowOk(int w) { return w >= 0 && w < kWindows; }
bool ValueOk(double v) { return std::isfinite(v); }

std::string RelayText(int r) { return "relay " + std::to_string(r + 1); }
std::string ProgramText(int r, int p) { return RelayText(r) + " timer program " + std::to_string(p + 1); }
std::string WindowText(int r, int w) { return RelayText(r) + " random window " + std::to_string(w + 1); }

// "2024-05-13": the journal's dates do not follow the locale.
std::string IsoDateText(double value) {
  const CivilDate d = DecodeDate(value);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
  return text;
}

// Degrees with a point whatever the locale: "52.52".
std::string Degrees(double value) {
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

bool SunTimeOk(const SunTimeRule& t) {
  constexpr int32_t kMaxOffset = 11 * 3600 + 59 * 60;
  auto secondOk = [](const std::optional<int32_t>& s) { return !s || (*s >= 0 && *s < 86400); };
  if (t.follow && (t.follow->offset < -kMaxOffset || t.follow->offset > kMaxOffset)) return false;
  return secondOk(t.notBefore) && secondOk(t.notAfter);
}

bool SameSunTime(const SunTimeRule& a, const SunTimeRule& b) {
  const bool sameFollow = a.follow.has_value() == b.follow.has_value() &&
                          (!a.follow || (a.follow->sunset == b.follow->sunset && a.follow->offset == b.follow->offset));
  return sameFollow && a.notBefore == b.notBefore && a.notAfter == b.notAfter;
}

bool SameSunRule(const ProgramSunRule& a, const ProgramSunRule& b) {
  return SameSunTime(a.start, b.start) && SameSunTime(a.end, b.end) && a.twilight == b.twilight;
}

std::string SunTimeText(const SunTimeRule& t) {
  if (!t.follow) return "stored time";
  std::string text = SunOffsetText(*t.follow);
  if (t.notBefore) text += ", not before " + SecondText(*t.notBefore);
  if (t.notAfter) text += ", not after " + SecondText(*t.notAfter);
  return text;
}

}  // namespace

template <typename T>
bool Controller::Edit(T& value, const T& now, const std::string& what, const std::string& source) {
  if (value == now) return true;
  value = now;
  JournalEvent(lcEdit(), what + " (" + source + ")");
  Refresh();
  emit configChanged(source);
  return true;
}

bool Controller::SetMode(int r, int32_t mode, const std::string& source) {
  if (!ModeOffered(r, mode)) return false;
  return Edit(store_.Modes(r), mode, RelayText(r) + " mode " + ModeText(mode), source);
}

bool Controller::SelectProgram(int r, int p, const std::string& source) {
  if (!RelayOk(r) || !SlotOk(p)) return false;
  return Edit(store_.SelectedProgram(r), int32_t{p}, ProgramText(r, p) + " shown", source);
}

bool Controller::SetProgramDay(int r, int p, int32_t day, const std::string& source) {
  if (!SlotOk(p) || !DayOffered(r, day)) return false;
  const std::string text = DayCodeText(day);
  return Edit(store_.ProgramDay(r, p), day, ProgramText(r, p) + " day " + (text.empty() ? std::to_string(day) : text),
              source);
}

bool Controller::SetProgramDate(int r, int p, double date, const std::string& source) {
  if (!RelayOk(r) || !SlotOk(p) || !ValueOk(date)) return false;
  return Edit(store_.ProgramDate(r, p), date, ProgramText(r, p) + " date " + IsoDateText(date), source);
}

bool Controller::SetProgramStart(int r, int p, double start, const std::string& source) {
  if (!RelayOk(r) || !SlotOk(p) || !ValueOk(start)) return false;
  return Edit(store_.ProgramStart(r, p), start, ProgramText(r, p) + " start " + TimeText(start), source);
}

bool Controller::SetProgramEnd(int r, int p, double end, const std::string& source) {
  if (!RelayOk(r) || !SlotOk(p) || !ValueOk(end)) return false;
  return Edit(store_.ProgramEnd(r, p), end, ProgramText(r, p) + " end " + TimeText(end), source);
}

bool Controller::SetSecondsRepeat(int r, bool repeat, const std::string& source) {
  if (!RelayOk(r)) return false;
  return Edit(store_.SecondsTimer[static_cast<size_t>(r)].Repeat, int32_t{repeat ? 1 : 0},
              RelayText(r) + " seconds timer repeat " + (repeat ? "on" : "off"), source);
}

bool Controller::SetSecondsStartAfter(int r, int32_t seconds, const std::string& source) {
  if (!RelayOk(r)) return false;
  return Edit(store_.SecondsTimer[static_cast<size_t>(r)].StartAfter, seconds,
              RelayText(r) + " seconds timer start after " + std::to_string(seconds) + " s", source);
}

bool Controller::SetSecondsEndAfter(int r, int32_t seconds, const std::string& source) {
  if (!RelayOk(r)) return false;
  return Edit(store_.SecondsTimer[static_cast<size_t>(r)].EndAfter, seconds,
              RelayText(r) + " seconds timer end after " + std::to_string(seconds) + " s", source);
}

bool Controller::SelectWindow(int r, int w, const std::string& source) {
  if (!RelayOk(r) || !WindowOk(w)) return false;
  return Edit(store_.SelectedWindow(r), int32_t{w}, WindowText(r, w) + " shown", source);
}

bool Controller::SetWindowMaxMinutes(int r, int w, int32_t minutes, const std::string& source) {
  if (!RelayOk(r) || !WindowOk(w)) return false;
  return Edit(store_.MaxMinutes[static_cast<size_t>(r)][static_cast<size_t>(w)], minutes,
              WindowText(r, w) + " at most " + std::to_string(minutes) + " min", source);
}

bool Controller::SetWindowStart(int r, int w, double start, const std::string& source) {
  if (!RelayOk(r) || !WindowOk(w) || !ValueOk(start)) return false;
  return Edit(store_.WindowStart[static_cast<size_t>(r)][static_cast<size_t>(w)], start,
              WindowText(r, w) + " start " + TimeText(start), source);
}

bool Controller::SetWindowEnd(int r, int w, double end, const std::string& source) {
  if (!RelayOk(r) || !WindowOk(w) || !ValueOk(end)) return false;
  return Edit(store_.WindowEnd[static_cast<size_t>(r)][static_cast<size_t>(w)], end,
              WindowText(r, w) + " end " + TimeText(end), source);
}

bool Controller::SetCaption(int i, const std::string& text, const std::string& source) {
  // The settings file keeps one caption a line: a line break would move
  // every line after it.
  if (!CaptionIndexOk(i) || text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;
  const std::string what = (i < kRelays ? RelayText(i) : (i == kRelays ? std::string("K1") : std::string("K2"))) +
                           " caption " + QuotedCaption(text);
  return Edit(captions_[static_cast<size_t>(i)], text, what, source);
}

bool Controller::SetSunRule(int r, int p, const ProgramSunRule& rule, const std::string& source) {
  if (!RelayOk(r) || !SlotOk(p) || !SunTimeOk(rule.start) || !SunTimeOk(rule.end)) return false;
  ProgramSunRule& kept = store_.Rules.programs[static_cast<size_t>(r)][static_cast<size_t>(p)];
  if (SameSunRule(kept, rule)) return true;
  kept = rule;
  ForgetSunDay(store_);
  JournalEvent(lcEdit(), ProgramText(r, p) + " start " + SunTimeText(rule.start) + ", end " + SunTimeText(rule.end) +
                             " (" + source + ")");
  Refresh();
  emit configChanged(source);
  return true;
}

bool Controller::SetHolidays(const std::vector<HolidayRange>& holidays, const std::string& source) {
  for (const HolidayRange& h : holidays)
    if (h.first > h.last || h.relays == 0 || (h.relays & ~0x3Fu) != 0) return false;
  store_.Rules.holidays = holidays;
  ForgetSunDay(store_);
  JournalEvent(lcEdit(), "holidays: " + std::to_string(holidays.size()) + " ranges (" + source + ")");
  Refresh();
  emit configChanged(source);
  return true;
}

std::string Controller::SetLocation(const std::optional<Place>& place, const std::string& source) {
  if (place && !(std::abs(place->latitude) <= 90.0 && std::abs(place->longitude) <= 180.0))
    return "latitude must be from -90 to 90 and longitude from -180 to 180";
  const auto same = [](const std::optional<Place>& a, const std::optional<Place>& b) {
    return a.has_value() == b.has_value() && (!a || (a->latitude == b->latitude && a->longitude == b->longitude));
  };
  if (same(store_.Location, place)) return {};
  // The file first: a place that would be gone at the next start is no edit.
  if (const FileResult written = WriteLocation(kExtensionSettingsFile, place)) {
    JournalProblem(lcFiles(), written->text + "; the location stays as it was (" + source + ")");
    return written->text;
  }
  store_.Location = place;
  ForgetSunDay(store_);
  JournalEvent(lcEdit(), (place ? "location " + Degrees(place->latitude) + " " + Degrees(place->longitude)
                                : std::string("location none")) +
                             " (" + source + ")");
  Refresh();
  emit configChanged(source);
  return {};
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

void Controller::ProgramsToday(Snapshot& s) {
  using Source = ProgramTimeToday::Source;
  // The engine's times of the day when it has them; after an edit of the
  // rules they are computed here until the next tick does.
  const int64_t day = tickDay_ != 0 ? tickDay_ : GetClock().Now().day;
  const SunDayTimes computed = store_.SunDay.day == day ? SunDayTimes{} : ComputeSunDay(store_, day);
  const SunDayTimes& times = store_.SunDay.day == day ? store_.SunDay : computed;
  for (int r = 0; r < kRelays; ++r) {
    for (int p = 0; p < kSlots; ++p) {
      const ProgramSunRule& rule = store_.Rules.programs[static_cast<size_t>(r)][static_cast<size_t>(p)];
      ProgramToday& today = s.relays[static_cast<size_t>(r)].programsToday[static_cast<size_t>(p)];
      for (const bool start : {true, false}) {
        const SunTimeRule& follows = start ? rule.start : rule.end;
        const int32_t second = (start ? times.start : times.end)[static_cast<size_t>(r)][static_cast<size_t>(p)];
        ProgramTimeToday& t = start ? today.start : today.end;
        t.second = SecondOfDay(start ? store_.ProgramStart(r, p) : store_.ProgramEnd(r, p));
        if (!follows.follow) continue;
        t.rule = SunTimeText(follows);
        if (rule.twilight != Twilight::Official) t.rule += std::string(", ") + TwilightName(rule.twilight) + " twilight";
        if (!store_.Location) {
          t.source = Source::NoLocation;
        } else if (second == kNoSwitch) {
          t.source = Source::NoEvent;
          t.second = 0;
        } else if (second != kStoredTime) {
          t.source = Source::Sun;
          t.second = second;
        }
      }
    }
  }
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
  ProgramsToday(s);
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

#include "controllerwebbackend.h"

#include <QJsonDocument>
#include <cmath>

#include "controller.h"
#include "journal.h"
#include "webjson.h"

namespace quibrano {
namespace {

// "web 192.0.2.7" names the caller; the cause carries the address.
std::string AddressOf(const std::string& source) {
  return source.starts_with("web ") ? source.substr(4) : source;
}

const char* CauseName(CauseKind kind) {
  switch (kind) {
    case CauseKind::TButton: return "T button";
    case CauseKind::TimerProgram: return "timer program";
    case CauseKind::InputLogic: return "input logic";
    case CauseKind::SecondsTimer: return "seconds timer";
    case CauseKind::RandomWindow: return "random window";
    case CauseKind::ClockPulse: return "clock pulse";
    case CauseKind::Remote: return "remote";
    case CauseKind::Mqtt: return "MQTT";
    case CauseKind::Reset: return "RESET";
    case CauseKind::Load: return "load";
    case CauseKind::Restored: return "restored";
    case CauseKind::Holiday: return "holiday";
    case CauseKind::Web: return "web";
  }
  return "other";
}

}  // namespace

ControllerWebBackend::ControllerWebBackend(Controller& controller, Journal* journal, QObject* parent)
    : WebBackend(parent), controller_(controller), journal_(journal), restorer_(controller, QUIBRANO_VERSION) {
  connect(&controller_, &Controller::relayChanged, this,
          [this](const RelayChange& change) { ++switchesByCause_[CauseName(change.cause.kind)]; });
  // The clock alone moves every second; the page runs its own from the
  // time it got, so the seconds alone are not told.
  connect(&controller_, &Controller::stateChanged, this, [this](const Snapshot& state) {
    Snapshot key = LiveStateKey(state);
    if (shown_ && *shown_ == key) return;
    shown_ = std::move(key);
    emit changed();
  });
  connect(&controller_, &Controller::configChanged, this, [this] { emit configChanged(); });
  if (journal_) {
    journal_->SetListener([this](const std::string& line) {
      QMetaObject::invokeMethod(
          this, [this, text = QString::fromStdString(line)] { emit journalLine(text); }, Qt::QueuedConnection);
    });
  }
}

ControllerWebBackend::~ControllerWebBackend() {
  if (journal_) journal_->SetListener(nullptr);
}

Snapshot ControllerWebBackend::State() const { return controller_.State(); }

std::string ControllerWebBackend::Password() const { return controller_.RemoteAccess().Password; }

WebResult ControllerWebBackend::CommandRelay(int relay, RelayCommand command, const std::string& source) {
  controller_.CommandRelay(relay, command, {CauseKind::Web, 0, AddressOf(source), false});
  return {};
}

WebConfig ControllerWebBackend::Config() const {
  const Tables& store = controller_.Tables();
  WebConfig c;
  for (int i = 0; i < 8; ++i) c.captions[static_cast<size_t>(i)] = controller_.Caption(i);
  for (int r = 0; r < kRelays; ++r) {
    const auto ru = static_cast<size_t>(r);
    c.modes[ru] = store.Modes(r);
    c.selectedProgram[ru] = store.SelectedProgram(r);
    c.selectedWindow[ru] = store.SelectedWindow(r);
    for (int p = 0; p < kSlots; ++p)
      c.programs[ru][static_cast<size_t>(p)] = {store.ProgramDay(r, p), store.ProgramDate(r, p),
                                                store.ProgramStart(r, p), store.ProgramEnd(r, p)};
    c.secondsTimers[ru] = store.SecondsTimer[ru];
    for (int w = 0; w < kWindows; ++w) {
      const auto wu = static_cast<size_t>(w);
      c.windows[ru][wu] = {store.WindowStart[ru][wu], store.WindowEnd[ru][wu], store.MaxMinutes[ru][wu]};
    }
  }
  c.rules = store.Rules;
  c.location = store.Location;
  return c;
}

namespace {

// The edit commands say only whether they took a value; the web side has
// checked the values already, so a refusal is one the controller alone knows.
WebResult Took(bool ok, const std::string& what) {
  return ok ? WebResult{} : WebResult::Refused("the program did not take this " + what);
}

}  // namespace

WebResult ControllerWebBackend::SetMode(int relay, int32_t mode, const std::string& source) {
  return Took(controller_.SetMode(relay, mode, source), "mode");
}

WebResult ControllerWebBackend::SetCaption(int caption, const std::string& text, const std::string& source) {
  if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    return WebResult::Refused("a caption is one line: no line breaks");
  return Took(controller_.SetCaption(caption, text, source), "caption");
}

WebResult ControllerWebBackend::SetProgram(int relay, int program, const ProgramValues& v, const std::string& source) {
  // The program edited is the one the editor shows, as in the window.
  const bool ok = controller_.SelectProgram(relay, program, source) &&
                  controller_.SetProgramDay(relay, program, v.day, source) &&
                  controller_.SetProgramDate(relay, program, v.date, source) &&
                  controller_.SetProgramStart(relay, program, v.start, source) &&
                  controller_.SetProgramEnd(relay, program, v.end, source);
  return Took(ok, "timer program");
}

WebResult ControllerWebBackend::SetSecondsTimer(int relay, const SecondsTimerRecord& v, const std::string& source) {
  const bool ok = controller_.SetSecondsRepeat(relay, v.Repeat == 1, source) &&
                  controller_.SetSecondsStartAfter(relay, v.StartAfter, source) &&
                  controller_.SetSecondsEndAfter(relay, v.EndAfter, source);
  return Took(ok, "seconds timer");
}

WebResult ControllerWebBackend::SetRandomWindow(int relay, int window, const WindowValues& v, const std::string& source) {
  const bool ok = controller_.SelectWindow(relay, window, source) &&
                  controller_.SetWindowStart(relay, window, v.start, source) &&
                  controller_.SetWindowEnd(relay, window, v.end, source) &&
                  controller_.SetWindowMaxMinutes(relay, window, v.maxMinutes, source);
  return Took(ok, "random window");
}

WebResult ControllerWebBackend::SetSunRule(int relay, int program, const ProgramSunRule& rule, const std::string& source) {
  return Took(controller_.SetSunRule(relay, program, rule, source), "sun rule");
}

WebResult ControllerWebBackend::SetHolidays(const std::vector<HolidayRange>& holidays, const std::string& source) {
  return Took(controller_.SetHolidays(holidays, source), "holiday list");
}

WebResult ControllerWebBackend::SetLocation(const std::optional<Place>& place, const std::string& source) {
  // The values were checked on the way in: what is left is the file.
  const std::string why = controller_.SetLocation(place, source);
  return why.empty() ? WebResult{} : WebResult::Failed(why);
}

WebBackend::BackupFile ControllerWebBackend::Backup() const {
  Restorer::Made made = restorer_.Backup();
  return {std::move(made.text), std::move(made.why)};
}

WebResult ControllerWebBackend::Restore(const std::string& text, const std::string& source) {
  const Restorer::Outcome outcome = restorer_.Restore(text, "backup", source);
  if (outcome.why.empty()) return {};
  return outcome.refused ? WebResult::Refused(outcome.why) : WebResult::Failed(outcome.why);
}

std::vector<std::string> ControllerWebBackend::JournalTail(size_t lines) const {
  return journal_ ? journal_->Recent(lines) : std::vector<std::string>{};
}

BackendCounters ControllerWebBackend::Counters() const {
  BackendCounters c;
  for (const auto& [cause, n] : switchesByCause_) c.switchesByCause.emplace_back(cause, n);
  c.pollCycles = controller_.PollCycles();
  c.pollTimeouts = controller_.PollTimeouts();
  c.mqttConfigured = mqttConfigured_;
  c.mqttConnected = mqttConnected_;
  if (journal_) c.journalDropped = journal_->ErrorDropped() + journal_->FileDropped();
  return c;
}

void ControllerWebBackend::SetMqttConnected(bool configured, bool connected) {
  mqttConfigured_ = configured;
  mqttConnected_ = connected;
}

}  // namespace quibrano

/*
 * Adapts the controller to the web page's backend: reads pass through to the controller's state,
 * tables and counters, and edits and relay commands go to the controller's commands, each
 * EditResult becoming a WebResult. The constructor subscribes to the controller's signals. A relay
 * change is counted by its cause and drops the cached plan. A state change is passed on only when
 * its live key differs from the last one told, and a config change drops the plan and is passed
 * on. State() adds to each relay the first planned switch after now, from a plan kept for up to a
 * day.
 */
#include "controllerwebbackend.h"

#include <ctime>

#include "controller.h"
#include "historykeeper.h"
#include "relayplan.h"
#include "journal.h"
#include "webjson.h"

namespace quibrano {
namespace {

// "web 192.0.2.7" names the caller; the cause carries the address.
std::string AddressOf(const std::string& source) {
  // Any other source, such as "window", is returned whole.
  return source.starts_with("web ") ? source.substr(4) : source;
}

}  // namespace

ControllerWebBackend::ControllerWebBackend(Controller& controller, Journal* journal, QObject* parent)
    : WebBackend(parent), controller_(controller), journal_(journal), restorer_(controller, QUIBRANO_VERSION) {
  // Dropping the plan makes the next State() build it anew from the run as it now is.
  connect(&controller_, &Controller::relayChanged, this, [this](const RelayChange& change) {
    ++switchesByCause_[CauseName(change.cause.kind)];
    nextPlan_.reset();
  });
  // The clock alone moves every second; the page runs its own from the
  // time it got, so the seconds alone are not told.
  connect(&controller_, &Controller::stateChanged, this, [this](const Snapshot& state) {
    // The first state is always told, since shown_ starts empty.
    Snapshot key = LiveStateKey(state);
    if (shown_ && *shown_ == key) return;
    shown_ = std::move(key);
    emit changed();
  });
  connect(&controller_, &Controller::configChanged, this, [this] {
    nextPlan_.reset();
    emit configChanged();
  });
  if (journal_) {
    // The line is copied into a QString and emitted later from this object's event loop, not
    // inside the journal's own call.
    journal_->SetListener([this](const std::string& line) {
      QMetaObject::invokeMethod(
          this, [this, text = QString::fromStdString(line)] { emit journalLine(text); }, Qt::QueuedConnection);
    });
  }
}

ControllerWebBackend::~ControllerWebBackend() {
  // The listener is removed so the journal cannot call into this object once it is destroyed.
  if (journal_) journal_->SetListener(nullptr);
}

Snapshot ControllerWebBackend::State() const {
  Snapshot state = controller_.State();
  const Plan& plan = NextPlan();
  const int64_t now = std::time(nullptr);
  // A switch at exactly now counts as past; a relay with no later switch keeps the next value the
  // controller's snapshot gave it.
  for (int r = 0; r < kRelays; ++r) {
    for (const PlanSwitch& s : plan.relays[static_cast<size_t>(r)].switches) {
      if (s.utcSeconds <= now) continue;
      state.relays[static_cast<size_t>(r)].next = s;
      break;
    }
  }
  return state;
}

const Plan& ControllerWebBackend::NextPlan() const {
  // A week ahead finds the next switch of every weekly program.
  constexpr int kNextDays = 7;
  const int64_t now = std::time(nullptr);
  // The plan is rebuilt once a day old, so at least six of its seven days still lie ahead: one
  // built at 0 is reused at 86399 and rebuilt at 86400.
  if (!nextPlan_ || now - nextPlan_->fromUtcSeconds >= 86'400) nextPlan_ = PlanAhead(kNextDays);
  return *nextPlan_;
}

Plan ControllerWebBackend::PlanAhead(int days) const {
  return MakePlan(controller_.Run(), static_cast<int64_t>(std::time(nullptr)), days);
}

History ControllerWebBackend::RelayHistory() const { return history_ ? history_->Counted() : History{}; }

std::string ControllerWebBackend::Password() const { return controller_.RemoteAccess().Password; }

WebResult ControllerWebBackend::CommandRelay(int relay, RelayCommand command, const std::string& source) {
  // CommandRelay reports nothing back, so the page always gets an empty result, meaning taken.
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
    for (int p = 0; p < kSlots; ++p) c.programs[ru][static_cast<size_t>(p)] = controller_.Program(r, p);
    c.secondsTimers[ru] = store.SecondsTimer[ru];
    for (int w = 0; w < kWindows; ++w) c.windows[ru][static_cast<size_t>(w)] = controller_.RandomWindow(r, w);
  }
  c.rules = store.Rules;
  c.location = store.Location;
  return c;
}

namespace {

// An empty why means taken; otherwise failed marks the program's side (a file not written), and
// anything else is a refused value.
WebResult Result(const EditResult& result) {
  if (result) return {};
  return result.failed ? WebResult::Failed(result.why) : WebResult::Refused(result.why);
}

}  // namespace

WebResult ControllerWebBackend::SetMode(int relay, int32_t mode, const std::string& source) {
  return Result(controller_.SetMode(relay, mode, source));
}

WebResult ControllerWebBackend::SetCaption(int caption, const std::string& text, const std::string& source) {
  return Result(controller_.SetCaption(caption, text, source));
}

// The page edits a program, a seconds timer or a window whole; which one
// the window's editor shows is the window's own business.
WebResult ControllerWebBackend::SetProgram(int relay, int program, const ProgramValues& v, const std::string& source) {
  return Result(controller_.SetProgram(relay, program, v, source));
}

WebResult ControllerWebBackend::SetSecondsTimer(int relay, const SecondsTimerRecord& v, const std::string& source) {
  // Only a Repeat of 1 means repeat; 0, 2 or any other value becomes false.
  return Result(controller_.SetSecondsTimer(relay, {v.Repeat == 1, v.StartAfter, v.EndAfter}, source));
}

WebResult ControllerWebBackend::SetRandomWindow(int relay, int window, const WindowValues& v, const std::string& source) {
  return Result(controller_.SetRandomWindow(relay, window, v, source));
}

WebResult ControllerWebBackend::SetSunRule(int relay, int program, const ProgramSunRule& rule, const std::string& source) {
  return Result(controller_.SetSunRule(relay, program, rule, source));
}

WebResult ControllerWebBackend::SetHolidays(const std::vector<HolidayRange>& holidays, const std::string& source) {
  return Result(controller_.SetHolidays(holidays, source));
}

WebResult ControllerWebBackend::SetLocation(const std::optional<Place>& place, const std::string& source) {
  return Result(controller_.SetLocation(place, source));
}

WebBackend::BackupFile ControllerWebBackend::Backup() const {
  Restorer::Made made = restorer_.Backup();
  return {std::move(made.text), std::move(made.why)};
}

WebResult ControllerWebBackend::Restore(const std::string& text, const std::string& source) {
  const Restorer::Outcome outcome = restorer_.Restore(text, "backup", source);
  // An empty why means the restore went through; refused separates a rejected backup from a
  // failure on the program's side.
  if (outcome.why.empty()) return {};
  return outcome.refused ? WebResult::Refused(outcome.why) : WebResult::Failed(outcome.why);
}

WebResult ControllerWebBackend::SetFirstPassword(const std::string& password, const std::string& source) {
  return Result(controller_.SetFirstPassword(password, source));
}

std::vector<std::string> ControllerWebBackend::JournalTail(size_t lines) const {
  return journal_ ? journal_->Recent(lines) : std::vector<std::string>{};
}

BackendCounters ControllerWebBackend::Counters() const {
  BackendCounters c;
  // The map's counts are copied into the vector in the map's key order.
  for (const auto& [cause, n] : switchesByCause_) c.switchesByCause.emplace_back(cause, n);
  if (history_) c.relayTotals = history_->Counted().totals;
  c.pollCycles = controller_.PollCycles();
  c.pollTimeouts = controller_.PollTimeouts();
  c.mqttConfigured = mqttConfigured_;
  c.mqttConnected = mqttConnected_;
  // Lines dropped for both reasons the journal counts are added into one number.
  if (journal_) c.journalDropped = journal_->ErrorDropped() + journal_->FileDropped();
  c.relayStateFailing = controller_.RelayStateFailing();
  return c;
}

void ControllerWebBackend::SetMqttConnected(bool configured, bool connected) {
  mqttConfigured_ = configured;
  mqttConnected_ = connected;
}

}  // namespace quibrano

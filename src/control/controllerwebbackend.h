// The web page's view of the program, over the controller: the snapshot
// the page paints, relay commands with the caller's address as their
// cause, the editor's values and edits, the journal's last lines and the
// counters of /metrics.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "restorer.h"
#include "store.h"
#include "webbackend.h"

namespace quibrano {

class Controller;
class HistoryKeeper;
class Journal;

class ControllerWebBackend : public WebBackend {
  Q_OBJECT
 public:
  // The journal may be null (no journal lines then).
  ControllerWebBackend(Controller& controller, Journal* journal, QObject* parent = nullptr);
  ~ControllerWebBackend() override;

  // The controller's snapshot with each relay's next switch.
  Snapshot State() const override;
  std::string Password() const override;
  std::string ViewerPassword() const override { return viewerPassword_; }
  // The secret of [web] viewer_password(_file); empty: no viewer login.
  void SetViewerPassword(std::string secret) { viewerPassword_ = std::move(secret); }
  WebResult CommandRelay(int relay, RelayCommand command, const std::string& source) override;
  WebConfig Config() const override;
  WebResult SetMode(int relay, int32_t mode, const std::string& source) override;
  WebResult SetCaption(int caption, const std::string& text, const std::string& source) override;
  WebResult SetProgram(int relay, int program, const ProgramValues& values, const std::string& source) override;
  WebResult SetSecondsTimer(int relay, const SecondsTimerRecord& values, const std::string& source) override;
  WebResult SetRandomWindow(int relay, int window, const WindowValues& values, const std::string& source) override;
  WebResult SetSunRule(int relay, int program, const ProgramSunRule& rule, const std::string& source) override;
  WebResult SetHolidays(const std::vector<HolidayRange>& holidays, const std::string& source) override;
  WebResult SetLocation(const std::optional<Place>& place, const std::string& source) override;
  BackupFile Backup() const override;
  WebResult Restore(const std::string& text, const std::string& source) override;
  WebResult SetFirstPassword(const std::string& password, const std::string& source) override;
  std::vector<std::string> JournalTail(size_t lines) const override;
  BackendCounters Counters() const override;
  Plan PlanAhead(int days) const override;
  History RelayHistory() const override;

  void SetMqttConnected(bool configured, bool connected);
  // Where the history comes from; none: an empty one.
  void SetHistory(const HistoryKeeper* history) { history_ = history; }

 private:

  Controller& controller_;
  Journal* journal_;
  Restorer restorer_;
  std::string viewerPassword_;
  std::map<std::string, uint64_t> switchesByCause_;
  // The plan the state's next switches come from, made again after any
  // change of a relay or of what the editor shows, and a day after it was made.
  const Plan& NextPlan() const;
  const HistoryKeeper* history_ = nullptr;
  mutable std::optional<Plan> nextPlan_;
  bool mqttConfigured_ = false, mqttConnected_ = false;
  std::optional<Snapshot> shown_;  // the last snapshot told, without its seconds
};

}  // namespace quibrano

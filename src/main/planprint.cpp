#include "planprint.h"

#include <QJsonDocument>
#include <array>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "configfile.h"
#include "extensionsettings.h"
#include "fileviews.h"
#include "planjson.h"
#include "relayplan.h"
#include "settingsfile.h"
#include "store.h"
#include "timerprograms.h"

namespace quibrano {
namespace {

// What the two files tell their owner; here only the captions are kept.
class ReadOnlyViews : public ConfigView, public SettingsView {
 public:
  void SelectPortItem(int) override {}
  void RefreshEditor() override {}
  std::string Caption(int i) const override { return i >= 0 && i < 8 ? captions_[static_cast<size_t>(i)] : std::string(); }
  void SetCaption(int i, const std::string& text) override {
    if (i >= 0 && i < 8) captions_[static_cast<size_t>(i)] = text;
  }
  // Reading the file must not open the remote server.
  bool RemoteSwitch() const override { return false; }
  void SetRemoteSwitch(bool) override {}

 private:
  std::array<std::string, 8> captions_{};
};

}  // namespace

int PrintPlan(const PlanOptions& options) {
  const ExtensionSettingsRead extension = ReadExtensionSettings(kExtensionSettingsFile);
  for (const std::string& warning : extension.warnings) std::fprintf(stderr, "quibrano: %s\n", warning.c_str());
  Store store;
  store.Location = extension.settings.location;
  ReadOnlyViews views;
  ReadSettings(store, views);
  std::vector<std::string> warnings;
  if (const FileResult failed = LoadConfig(store, views, &warnings)) {
    std::fprintf(stderr, "quibrano: the configuration %s cannot be read: %s\n", store.ConfigName.c_str(),
                 failed->text.c_str());
    return 1;
  }
  for (const std::string& warning : warnings) std::fprintf(stderr, "quibrano: %s\n", warning.c_str());
  // As at start-up: seconds timers count from the start, and the relays
  // stand as their programs left them.
  for (auto& timer : store.SecondsTimer) timer.Elapsed = -1;
  CatchUpTimerPrograms(store);

  const Plan plan = MakePlan(store, static_cast<int64_t>(std::time(nullptr)), options.days);
  std::array<std::string, kRelays> captions;
  for (int r = 0; r < kRelays; ++r) captions[static_cast<size_t>(r)] = views.Caption(r);
  if (options.json) {
    std::fputs(QJsonDocument(PlanJson(plan, captions)).toJson(QJsonDocument::Indented).constData(), stdout);
  } else {
    if (!plan.located) std::fputs("no location is set: sun rules keep their typed times\n", stdout);
    std::fputs(PlanTable(plan, captions).c_str(), stdout);
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace quibrano

/*
 * Wires the controller's signals to the journal, the relay history, the MQTT bridge and the web
 * backend. The constructor journals relay and input changes and starts the HistoryKeeper with the
 * relays now on. Only when an MQTT host is set does it make the bridge and connect relay words,
 * inputs, adapter state and MQTT relay commands. Started then builds the web backend and server
 * when a port is set, and hands captions to the bridge before starting it. Stopping writes the
 * history and stops the bridge.
 */
#include "extensions.h"

#include <QLocale>

#include "controller.h"
#include "clock.h"
#include "controllerwebbackend.h"
#include "historyfile.h"
#include "historykeeper.h"
#include "journal.h"
#include "journaltext.h"
#include "mqttbridge.h"
#include "webserver.h"

namespace quibrano {

Extensions::Extensions(Controller& controller, const ExtensionSettings& settings, QObject* parent)
    : QObject(parent),
      controller_(controller),
      webSettings_(settings.web),
      uiLanguage_(settings.uiLanguage) {
  connect(&controller_, &Controller::relayChanged, this, [this](const RelayChange& change) {
    JournalEvent(lcSwitch(), RelayChangeText(change, controller_.Caption(change.relay)));
  });
  // Before the MQTT early return, so history_ exists in every case; History() and Stopping
  // dereference it without a check.
  WireHistory();
  connect(&controller_, &Controller::inputsChanged, this, [this](bool k1, bool k2) {
    // K1 is bit 0, K2 bit 1: K1 open and K2 closed gives 2.
    const int now = (k1 ? 1 : 0) | (k2 ? 2 : 0);
    for (int k = 0; k < 2; ++k) {
      const bool closed = (now >> k) & 1;
      // Only inputs that differ from the last journaled state get a line. Example: 1 before and 3
      // now journals K2 alone; the first call (-1) journals both.
      if (inputsJournaled_ >= 0 && ((inputsJournaled_ >> k) & 1) == (closed ? 1 : 0)) continue;
      JournalEvent(lcSwitch(), InputChangeText(k, controller_.Caption(kRelays + k), closed));
    }
    inputsJournaled_ = now;
  });

  // Without a host there is no bridge, and bridge_ stays null for the checks below.
  if (settings.mqtt.host.empty()) return;
  bridge_ = std::make_unique<MqttBridge>(settings.mqtt);
  MqttBridge* bridge = bridge_.get();
  connect(&controller_, &Controller::relayByteSent, bridge, [bridge](quint8 word) { bridge->PublishRelayWord(word); });
  connect(&controller_, &Controller::inputsChanged, bridge, &MqttBridge::PublishInputs);
  connect(&controller_, &Controller::adapterChanged, bridge, &MqttBridge::PublishAdapter);
  connect(bridge, &MqttBridge::relayCommand, this, [this](int relay, RelayCommand command) {
    // Commands from MQTT reach the controller with the Mqtt cause kind, the same path as other
    // relay commands.
    controller_.CommandRelay(relay, command, {CauseKind::Mqtt, 0, {}, false});
  });
  // A caption edited in the window or on the web page renames the entity
  // (the bridge republishes only what changed).
  connect(&controller_, &Controller::configChanged, this, [this] {
    // Before Started the bridge has not had its first captions, so config changes are not passed
    // on yet.
    if (started_) PassCaptions();
  });
}

void Extensions::WireHistory() {
  history_ = std::make_unique<HistoryKeeper>(kHistoryFile);
  uint8_t on = 0;
  for (int r = 0; r < kRelays; ++r)
    if (controller_.State().relays[static_cast<size_t>(r)].on) on = static_cast<uint8_t>(on | (1u << r));
  const auto problem = [](const std::string& text) {
    if (!text.empty()) JournalProblem(lcFiles(), text);
  };
  problem(history_->Start(on, GetClock().Now().day, GetClock().MonotonicMs()));
  connect(&controller_, &Controller::relayChanged, this, [this](const RelayChange& change) {
    const int64_t day = GetClock().Now().day;
    history_->Changed(change, day, GetClock().MonotonicMs());
    // OnMs counts milliseconds; the bridge is given whole seconds, rounded down.
    if (bridge_) bridge_->PublishRuntimeToday(change.relay, history_->OnMs(change.relay, day) / 1000, true);
  });
  // Each statusTexts signal is the tick that counts time on and may write the file; a write
  // failure is journaled once through problem.
  connect(&controller_, &Controller::statusTexts, this, [this, problem] {
    const int64_t day = GetClock().Now().day;
    problem(history_->Tick(day, GetClock().MonotonicMs()));
    if (!bridge_) return;
    for (int r = 0; r < kRelays; ++r) bridge_->PublishRuntimeToday(r, history_->OnMs(r, day) / 1000, false);
  });
}

void Extensions::PassCaptions() {
  std::array<std::string, 6> relays;
  for (int r = 0; r < kRelays; ++r) relays[static_cast<size_t>(r)] = controller_.Caption(r);
  bridge_->SetCaptions(relays, controller_.Caption(6), controller_.Caption(7));
}

Extensions::~Extensions() = default;

void Extensions::Started() {
  // The !web_ check keeps a second Started from building a second server.
  if (webSettings_.port != 0 && !web_) {
    webBackend_ = std::make_unique<ControllerWebBackend>(controller_, Journal::Current());
    webBackend_->SetHistory(history_.get());
    if (bridge_) {
      // The bridge is configured but counts as disconnected until it reports otherwise.
      webBackend_->SetMqttConnected(true, false);
      connect(bridge_.get(), &MqttBridge::connectedChanged, webBackend_.get(),
              [this](bool connected) { webBackend_->SetMqttConnected(true, connected); });
    }
    webBackend_->SetViewerPassword(webSettings_.viewerPassword);
    web_ = std::make_unique<WebServer>(*webBackend_, controller_.Logins());
    WebOptions options;
    options.port = static_cast<uint16_t>(webSettings_.port);
    options.listen = webSettings_.listen;
    options.cert = webSettings_.cert;
    options.key = webSettings_.key;
    options.tokenFile = webSettings_.tokenFile;
    options.viewerTokenFile = webSettings_.viewerTokenFile;
    // In the working folder, so open pages stay logged in over a restart.
    options.sessionsFile = WebApi::kSessionsFile;
    // The page starts in the window's language; it has a switch of its own.
    options.language = uiLanguage_ == "en" ? "en" : "de";
    web_->Start(options);
  }
  if (!bridge_) return;
  PassCaptions();
  // Set after the first PassCaptions, so later caption changes follow it.
  started_ = true;
  bridge_->Start();
}

void Extensions::Stopping() {
  // Counts time on up to now and writes the file if anything changed; a failure is journaled.
  if (const std::string failed = history_->Stop(GetClock().Now().day, GetClock().MonotonicMs()); !failed.empty())
    JournalProblem(lcFiles(), failed);
  if (bridge_) bridge_->Stop();
}

}  // namespace quibrano

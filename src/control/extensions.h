// What the program does beyond its window and its two files, wired to the
// controller: the journal lines of relay and input changes with their
// causes, the MQTT bridge with its states and relay commands, and the web
// page.
#pragma once

#include <QObject>
#include <memory>

#include "extensionsettings.h"

namespace quibrano {

class Controller;
class ControllerWebBackend;
class HistoryKeeper;
class MqttBridge;
class WebServer;

class Extensions : public QObject {
  Q_OBJECT
 public:
  // Connects to the controller at once; the controller outlives this.
  Extensions(Controller& controller, const ExtensionSettings& settings, QObject* parent = nullptr);
  ~Extensions() override;

  // After the controller's start-up: the bridge gets the captions the
  // settings file gave and connects; the web page listens (it takes the
  // password the settings file gave).
  void Started();
  // Before the program ends: the bridge says "offline" and disconnects.
  void Stopping();

  MqttBridge* Bridge() const { return bridge_.get(); }
  const HistoryKeeper& History() const { return *history_; }
  WebServer* Web() const { return web_.get(); }

 private:
  // The captions as the controller holds them, to the bridge.
  void PassCaptions();
  // The relays' history follows every change and every second tick.
  void WireHistory();

  Controller& controller_;
  std::unique_ptr<HistoryKeeper> history_;
  std::unique_ptr<MqttBridge> bridge_;
  bool started_ = false;
  WebSettings webSettings_;
  std::string uiLanguage_;
  std::unique_ptr<ControllerWebBackend> webBackend_;
  std::unique_ptr<WebServer> web_;
  int inputsJournaled_ = -1;  // bit 0 K1, bit 1 K2 closed; -1 before the first
};

}  // namespace quibrano

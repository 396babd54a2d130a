// What the program does beyond its window and its two files, wired to the
// controller: the journal lines of relay and input changes with their
// causes, and the MQTT bridge with its states and relay commands.
#pragma once

#include <QObject>
#include <memory>

#include "extensionsettings.h"

namespace quibrano {

class Controller;
class MqttBridge;

class Extensions : public QObject {
  Q_OBJECT
 public:
  // Connects to the controller at once; the controller outlives this.
  Extensions(Controller& controller, const ExtensionSettings& settings, QObject* parent = nullptr);
  ~Extensions() override;

  // After the controller's start-up: the bridge gets the captions the
  // settings file gave and connects.
  void Started();
  // Before the program ends: the bridge says "offline" and disconnects.
  void Stopping();

  MqttBridge* Bridge() const { return bridge_.get(); }

 private:
  // The captions as the controller holds them, to the bridge.
  void PassCaptions();

  Controller& controller_;
  std::unique_ptr<MqttBridge> bridge_;
  bool started_ = false;
  int inputsJournaled_ = -1;  // bit 0 K1, bit 1 K2 closed; -1 before the first
};

}  // namespace quibrano

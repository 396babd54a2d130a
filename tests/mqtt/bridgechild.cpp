// A bridge in a process of its own, for the test that kills it: connects to
// the broker on the port given, under the base given, and runs until killed.
#include <QCoreApplication>
#include <cstdlib>

#include "mqttbridge.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) return 2;
  quibrano::MqttSettings settings;
  settings.host = "127.0.0.1";
  settings.port = std::atoi(argv[1]);
  settings.base = argv[2];
  quibrano::MqttBridge bridge(settings);
  bridge.PublishRelayWord(0);
  bridge.Start();
  return app.exec();
}

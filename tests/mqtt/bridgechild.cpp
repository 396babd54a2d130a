// A bridge in a process of its own, standing for a controller: connects to
// the broker on the port given under the base given, takes relay commands
// into its relay byte and publishes the byte. Killed, it leaves the last
// will; SIGTERM stops it cleanly.
#include <csignal>
#include <cstdlib>

#include <QCoreApplication>
#include <QTimer>

#include "mqttbridge.h"

namespace {
volatile std::sig_atomic_t stopRequested = 0;
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) return 2;
  std::signal(SIGTERM, [](int) { stopRequested = 1; });
  quibrano::MqttSettings settings;
  settings.host = "127.0.0.1";
  settings.port = std::atoi(argv[1]);
  settings.base = argv[2];
  quibrano::MqttBridge bridge(settings);
  uint8_t word = 0;
  QObject::connect(&bridge, &quibrano::MqttBridge::relayCommand,
                   [&](int relay, quibrano::RelayCommand command) {
                     word = quibrano::WordAfter(word, relay, command);
                     bridge.PublishRelayWord(word);
                   });
  bridge.PublishRelayWord(word);
  bridge.PublishInputs(false, false);
  bridge.PublishAdapter(true);
  bridge.Start();
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (stopRequested == 0) return;
    bridge.Stop();
    app.quit();
  });
  watch.start(50);
  return app.exec();
}

// The MQTT bridge against a real mosquitto on loopback: how long a relay byte
// takes from the bridge to a subscribed hub, and what a connected bridge
// costs while nothing happens. Baselines: the same broker hop from a plain
// client, and the event loop without the bridge.
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <random>

#include "benchenv.h"
#include "brokerprocess.h"
#include "mqttbridge.h"
#include "mqttprobe.h"
#include "procstat.h"
#include "resultrows.h"
#include "stats.h"

namespace quibrano::bench {
namespace {

using quibrano::testing::MqttProbe;
using quibrano::testing::Received;
using quibrano::testing::WaitUntil;

constexpr double kTargetMs = 50;
constexpr double kTargetCpuPoints = 0.2;

std::string MedianP99(const Summary& s) { return Fixed(s.median, 2) + " / " + Fixed(s.p99, 2) + " ms"; }

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// publish() starts one sample and returns its start time; the hub's
// messages on topic end it.
std::vector<double> Samples(MqttProbe& hub, int count, const std::string& topic,
                            const std::function<void(int)>& publish) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> gapMs(5, 25);
  std::vector<double> samples;
  for (int i = 0; i < count; ++i) {
    const size_t before = hub.Messages().size();
    const auto t0 = std::chrono::steady_clock::now();
    publish(i);
    if (!hub.WaitFor([&](const std::vector<Received>& all) { return all.size() > before; }, 2000)) {
      Say("no message on " + topic + " for sample " + std::to_string(i));
      continue;
    }
    samples.push_back(Ms(hub.Messages()[before].at - t0));
    WaitUntil([] { return false; }, gapMs(random));
  }
  return samples;
}

// The CPU share of a core this process takes while its event loop runs.
double IdleCpuPercent(double seconds) {
  const auto cpu0 = CpuSeconds(getpid());
  const double wall0 = SteadyMs();
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
  const auto cpu1 = CpuSeconds(getpid());
  const double wallMs = SteadyMs() - wall0;
  if (!cpu0 || !cpu1 || wallMs <= 0) return NAN;
  return (*cpu1 - *cpu0) * 1000.0 / wallMs * 100.0;
}

int Run() {
  testing::BrokerProcess broker;
  if (!broker.Start()) {
    Say("no broker: " + broker.Error());
    return 1;
  }
  MqttSettings settings;
  settings.host = "127.0.0.1";
  settings.port = broker.Port();
  settings.base = "bench/board";
  const int count = Quick() ? 50 : 200;

  {
    MqttBridge bridge(settings);
    bridge.PublishRelayWord(0);
    bridge.Start();
    if (!WaitUntil([&] { return bridge.IsConnected(); }, 10000)) {
      Say("the bridge did not connect");
      return 1;
    }
    MqttProbe hub(broker.Port());
    MqttProbe plain(broker.Port());
    if (!hub.Subscribe("bench/board/relay/1") || !hub.Subscribe("bench/plain") || !hub.Sync()) {
      Say("the hub did not subscribe");
      return 1;
    }
    hub.Clear();
    // Right after the connect the burst of states and their acknowledgements
    // still holds the first sample back by a delayed TCP acknowledgement
    // (about 40 ms); that is the start, not a relay change, so it settles.
    WaitUntil([] { return false; }, 1000);
    const auto bridgeMs = Samples(hub, count, "bench/board/relay/1", [&](int i) {
      bridge.PublishRelayWord(static_cast<uint8_t>((i + 1) & 1));
    });
    hub.Clear();
    const auto plainMs = Samples(hub, count, "bench/plain", [&](int i) {
      plain.Publish("bench/plain", (i & 1) != 0 ? "OFF" : "ON", true);
    });
    const Summary b = Summarize(bridgeMs);
    const Summary p = Summarize(plainMs);
    Emit({"MQTT: relay byte to published state at a subscriber (" + std::to_string(b.count) + " samples), median / p99",
          MedianP99(b), "plain client " + MedianP99(p), RatioText(b.p99, p.p99),
          "p99 <= " + Fixed(kTargetMs, 0) + " ms: " + Verdict(b.count > 0 && b.p99 <= kTargetMs)});
  }

  const double seconds = Quick() ? 5 : 60;
  const double off = IdleCpuPercent(seconds);
  double on = NAN;
  {
    MqttBridge bridge(settings);
    bridge.Start();
    if (WaitUntil([&] { return bridge.IsConnected(); }, 10000)) on = IdleCpuPercent(seconds);
  }
  const bool met = std::isfinite(on) && std::isfinite(off) && on - off < kTargetCpuPoints;
  Emit(NumberRow("MQTT: CPU share of a core, idle, bridge connected (" + Fixed(seconds, 0) + " s)", on, off, 3,
                 "%", "< " + Fixed(kTargetCpuPoints, 1) + " % more: " + Verdict(met)));
  return 0;
}

}  // namespace
}  // namespace quibrano::bench

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return quibrano::bench::Run();
}

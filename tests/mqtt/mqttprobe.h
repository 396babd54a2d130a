// A plain MQTT client on its own libmosquitto thread, standing for a
// home-automation hub: it subscribes, collects what arrives and publishes
// commands. The bridge under test keeps the test's event loop.
#pragma once

#include <QByteArray>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;

namespace quibrano::testing {

struct Received {
  std::string topic;
  QByteArray payload;
  bool retained = false;
  std::chrono::steady_clock::time_point at;
};

class MqttProbe {
 public:
  explicit MqttProbe(uint16_t port, const std::string& user = {}, const std::string& password = {});
  ~MqttProbe();
  MqttProbe(const MqttProbe&) = delete;
  MqttProbe& operator=(const MqttProbe&) = delete;

  bool Connected() const { return connected_; }
  // Subscribes (QoS 1) and waits for the broker's acknowledgement.
  bool Subscribe(const std::string& pattern);
  bool Publish(const std::string& topic, const QByteArray& payload, bool retain = false);
  // Returns once everything the broker sent before now has arrived: a
  // message to the probe's own topic comes back behind it.
  bool Sync();

  std::vector<Received> Messages() const;
  void Clear();
  // The payload of each topic as last received, retained or not.
  std::map<std::string, QByteArray> Latest() const;
  // Runs the event loop until pred holds over the messages, or ms pass.
  bool WaitFor(const std::function<bool(const std::vector<Received>&)>& pred, int ms = 5000) const;
  // Called on the probe's thread for every message, after it is stored.
  void OnMessage(std::function<void(const Received&)> hook);

 private:
  mosquitto* mosq_ = nullptr;
  bool connected_ = false;
  std::string syncTopic_;
  mutable std::mutex mutex_;
  std::vector<Received> messages_;
  std::vector<int> acked_;
  std::function<void(const Received&)> hook_;
  int syncs_ = 0;
};

// Runs the event loop until cond holds or ms pass.
bool WaitUntil(const std::function<bool()>& cond, int ms = 5000);

}  // namespace quibrano::testing

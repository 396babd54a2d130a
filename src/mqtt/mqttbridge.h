// The controller's way onto an MQTT broker: board states published retained
// under a base topic, relay commands taken from "<base>/relay/N/set", and
// discovery messages for a home-automation hub. libmosquitto runs on the
// event loop of the thread that owns the bridge (socket notifiers and a
// timer; no thread of its own), so a dead or slow broker never blocks it.
#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QTimer>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "extensionsettings.h"
#include "logcategories.h"
#include "mqtttopics.h"

struct mosquitto;
struct mosquitto_message;
class QSocketNotifier;


namespace quibrano {

class MqttBridge : public QObject {
  Q_OBJECT

 public:
  // settings.host empty: the bridge stays off and Start does nothing.
  // settings.base empty: "quibrano/<host name>".
  explicit MqttBridge(MqttSettings settings, QObject* parent = nullptr);
  ~MqttBridge() override;

  // Connects in the background; retries with a back-off of 1 s doubling to
  // 30 s whenever the broker cannot be reached or goes away.
  void Start();
  // Publishes "offline" to <base>/status when connected, then disconnects
  // cleanly (the broker drops the last will). Start may follow.
  void Stop();

  // The relay byte that went to the board: bit r is relay r+1. Each relay
  // whose state changed is published; all of them after every connect.
  void PublishRelayWord(uint8_t word);
  // The debounced contacts.
  void PublishInputs(bool k1Closed, bool k2Closed);
  void PublishAdapter(bool connected);
  // A relay's time on today, in seconds: published at once when now is
  // set (a switch, a new day), else once it has grown by a minute.
  void PublishRuntimeToday(int relay, int64_t seconds, bool now);
  // Entity names for discovery; published again when they change.
  void SetCaptions(std::array<std::string, 6> relays, std::string k1, std::string k2);

  // Connected and holding the base: publishing states, taking commands.
  bool IsConnected() const { return connected_; }
  // Connected, but another controller holds the base (its status is online
  // under another client id): this one publishes nothing and takes no
  // command until that status goes offline.
  bool GivingWay() const { return givingWay_; }
  const std::string& Base() const { return base_; }
  const std::string& Node() const { return node_; }

 signals:
  // relay 0..5; a command the rules of the relay's mode may overrule.
  void relayCommand(int relay, quibrano::RelayCommand command);
  void connectedChanged(bool connected);

 private:
  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnDisconnect(mosquitto*, void* self, int rc);
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
  static void OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);

  void Connect();
  void AwaitAcknowledgements();
  void ConnectionLost(const QString& why);
  void ScheduleRetry();
  void WatchSocket();
  void DropSocket();
  void UpdateWriteInterest();
  void Readable();
  void Writable();
  void Connected();
  // The broker's retained status and holder of the base are in: take the
  // base, or give way to the controller that holds it.
  void Decide();
  void TakeBase();
  // Holder, status, discovery and every known state, retained.
  void PublishEverything();
  void GiveWay(const std::string& holder);
  // <base>/status and <base>/client; true when the message was one of them.
  bool TakeOwnership(const std::string& topic, const QByteArray& payload);
  void TakeMessage(const std::string& topic, const QByteArray& payload, bool retained);
  // A command the broker kept and replays at every connect: ignored, said
  // once per topic with how to clear it.
  void IgnoreRetained(const std::string& topic, const QByteArray& payload);
  std::string ClearCommand(const std::string& topic) const;
  bool Publish(const std::string& topic, const QByteArray& payload);
  void PublishRelay(int relay);
  void PublishInput(int input);
  void PublishAdapterState();
  void PublishDiscovery();

  MqttSettings settings_;
  std::string base_;
  std::string node_;
  std::string clientId_;
  mosquitto* mosq_ = nullptr;
  QSocketNotifier* readNotifier_ = nullptr;   // children of the bridge
  QSocketNotifier* writeNotifier_ = nullptr;
  QTimer miscTimer_;      // keepalive and retries of unacknowledged messages
  QTimer retryTimer_;     // the next connection attempt
  QTimer connectTimer_;   // an attempt that gets no answer is given up
  int retryMs_ = 1000;
  bool running_ = false;
  bool connected_ = false;
  int unacknowledged_ = 0;  // QoS 1 messages the broker has not acknowledged yet
  bool socketUp_ = false;   // connected to the broker, holding the base or not
  bool givingWay_ = false;
  int barrierMid_ = -1;     // the subscription whose answer follows the retained status
  std::string statusSeen_;  // <base>/status and <base>/client as the broker has them
  std::string holderSeen_;

  std::optional<uint8_t> relays_;
  std::array<std::optional<bool>, 2> inputs_;
  std::optional<bool> adapter_;
  std::array<std::optional<int64_t>, 6> runtime_;    // as last given
  std::array<std::optional<int64_t>, 6> runtimeSent_;
  mqtt::Captions captions_;
  // Set topics whose retained command has been journaled; bounded, since
  // "+" in the subscription matches any level a publisher makes up.
  std::set<std::string> retainedNoted_;
};

}  // namespace quibrano

#include "mqttbridge.h"

#include <mosquitto.h>
#include <poll.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QSysInfo>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>


namespace quibrano {
namespace {

constexpr int kKeepaliveSeconds = 30;
constexpr int kFirstRetryMs = 1000;
constexpr int kLastRetryMs = 30000;
// A connection attempt (TCP, TLS, CONNACK) that takes longer is given up.
constexpr int kConnectTimeoutMs = 10000;
constexpr int kQos = 1;
constexpr qint64 kStopWaitMs = 1000;
constexpr size_t kRetainedNotedMax = 64;
constexpr const char* kBridgeStates = "$SYS/broker/connection/+/state";

QString Text(const std::string& s) { return QString::fromStdString(s); }

// What a payload looked like, for the log: bounded and printable.
QString Shown(const QByteArray& payload) {
  QByteArray shown = payload.left(64);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
  }
  return QString::fromLatin1(shown) + (payload.size() > 64 ? "..." : "");
}

QString ErrorText(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return QString::fromLocal8Bit(std::strerror(errno));
  return QString::fromUtf8(mosquitto_strerror(rc));
}

}  // namespace

MqttBridge::MqttBridge(MqttSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { mosquitto_lib_init(); });

  base_ = mqtt::CleanBase(settings_.base);
  if (base_.empty()) base_ = mqtt::DefaultBase(QSysInfo::machineHostName().toStdString());
  node_ = mqtt::NodeOf(base_);
  // Unique per process and bridge, so two controllers given the same base
  // do not throw each other off the broker in turns.
  static std::atomic<int> bridges{0};
  clientId_ = "quibrano-" + std::to_string(getpid()) + "-" + std::to_string(++bridges) + "-" + node_;

  miscTimer_.setInterval(1000);
  connect(&miscTimer_, &QTimer::timeout, this, [this] {
    if (mosq_ == nullptr) return;
    mosquitto_loop_misc(mosq_);
    UpdateWriteInterest();
  });
  retryTimer_.setSingleShot(true);
  connect(&retryTimer_, &QTimer::timeout, this, &MqttBridge::Connect);
  connectTimer_.setSingleShot(true);
  connectTimer_.setInterval(kConnectTimeoutMs);
  connect(&connectTimer_, &QTimer::timeout, this,
          [this] { ConnectionLost(QStringLiteral("no answer within %1 s").arg(kConnectTimeoutMs / 1000)); });

  if (settings_.host.empty()) return;
  mosq_ = mosquitto_new(clientId_.c_str(), true, this);
  if (mosq_ == nullptr) {
    qCWarning(lcMqtt) << "cannot create the MQTT client:" << std::strerror(errno);
    return;
  }
  // A state change is one small packet: sent at once, not held back until
  // the broker acknowledges the one before.
  mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_connect_callback_set(mosq_, &MqttBridge::OnConnect);
  mosquitto_disconnect_callback_set(mosq_, &MqttBridge::OnDisconnect);
  mosquitto_message_callback_set(mosq_, &MqttBridge::OnMessage);
  mosquitto_subscribe_callback_set(mosq_, &MqttBridge::OnSubscribe);
  mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* self, int) {
    auto* bridge = static_cast<MqttBridge*>(self);
    if (bridge->unacknowledged_ > 0) --bridge->unacknowledged_;
  });
  const std::string status = base_ + "/status";
  int rc = mosquitto_will_set(mosq_, status.c_str(), 7, "offline", kQos, true);
  if (rc == MOSQ_ERR_SUCCESS && !settings_.user.empty()) {
    rc = mosquitto_username_pw_set(mosq_, settings_.user.c_str(),
                                   settings_.password.empty() ? nullptr : settings_.password.c_str());
  }
  if (rc == MOSQ_ERR_SUCCESS && !settings_.cafile.empty()) {
    rc = mosquitto_tls_set(mosq_, settings_.cafile.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      qCWarning(lcMqtt).noquote() << "cannot use the CA file" << Text(settings_.cafile) << ":" << ErrorText(rc)
                                  << "; MQTT stays off";
    }
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    if (settings_.cafile.empty()) qCWarning(lcMqtt).noquote() << "MQTT client setup failed:" << ErrorText(rc);
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
  }
}

MqttBridge::~MqttBridge() {
  // Nobody hears a signal from an object being destroyed.
  const QSignalBlocker quiet(this);
  Stop();
  if (mosq_ != nullptr) mosquitto_destroy(mosq_);
}

void MqttBridge::Start() {
  if (mosq_ == nullptr || running_) return;
  running_ = true;
  retryMs_ = kFirstRetryMs;
  miscTimer_.start();
  Connect();
}

void MqttBridge::Stop() {
  if (!running_) return;
  running_ = false;
  retryTimer_.stop();
  connectTimer_.stop();
  miscTimer_.stop();
  if (connected_) {
    Publish(base_ + "/status", "offline");
    AwaitAcknowledgements();
    // A broker that did not take the "offline" in time sends the last will,
    // which says the same.
    mosquitto_disconnect(mosq_);
    qCInfo(lcMqtt).noquote() << "disconnected from" << Text(settings_.host) << "(stopped)";
  } else {
    mosquitto_disconnect(mosq_);
  }
  DropSocket();
  socketUp_ = false;
  givingWay_ = false;
  if (connected_) {
    connected_ = false;
    emit connectedChanged(false);
  }
}

void MqttBridge::AwaitAcknowledgements() {
  // libmosquitto closes the socket as soon as the disconnect is written.
  // With the broker's acknowledgements still unread, that close resets the
  // connection, and the broker drops whatever it had not read yet: the last
  // states and the "offline". So the stop waits, briefly, until the broker
  // has acknowledged every message.
  QElapsedTimer waited;
  waited.start();
  while (unacknowledged_ > 0 && waited.elapsed() < kStopWaitMs) {
    const int fd = mosquitto_socket(mosq_);
    if (fd < 0) return;
    pollfd p{fd, static_cast<short>(POLLIN | (mosquitto_want_write(mosq_) ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, static_cast<int>(kStopWaitMs - waited.elapsed())) <= 0) return;
    if ((p.revents & POLLOUT) != 0 && mosquitto_loop_write(mosq_, 64) != MOSQ_ERR_SUCCESS) return;
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0 && mosquitto_loop_read(mosq_, 64) != MOSQ_ERR_SUCCESS) return;
  }
}

void MqttBridge::Connect() {
  if (!running_) return;
  DropSocket();
  const int rc = mosquitto_connect_async(mosq_, settings_.host.c_str(), settings_.port, kKeepaliveSeconds);
  if (rc != MOSQ_ERR_SUCCESS) {
    qCWarning(lcMqtt).noquote() << "cannot connect to" << Text(settings_.host) + ":" + QString::number(settings_.port)
                                << "-" << ErrorText(rc);
    ScheduleRetry();
    return;
  }
  WatchSocket();
  connectTimer_.start();
}

void MqttBridge::ScheduleRetry() {
  DropSocket();
  if (!running_) return;
  qCInfo(lcMqtt).noquote() << "next connection attempt in" << retryMs_ / 1000.0 << "s";
  retryTimer_.start(retryMs_);
  retryMs_ = std::min(retryMs_ * 2, kLastRetryMs);
}

void MqttBridge::ConnectionLost(const QString& why) {
  connectTimer_.stop();
  barrierMid_ = -1;
  socketUp_ = false;
  givingWay_ = false;
  if (connected_) {
    connected_ = false;
    qCWarning(lcMqtt).noquote() << "connection to" << Text(settings_.host) << "lost:" << why;
    emit connectedChanged(false);
  } else {
    qCWarning(lcMqtt).noquote() << "cannot connect to" << Text(settings_.host) + ":" + QString::number(settings_.port)
                                << "-" << why;
  }
  // The failed socket stays with libmosquitto until the next attempt
  // replaces it; it is no longer watched.
  ScheduleRetry();
}

void MqttBridge::WatchSocket() {
  const int fd = mosquitto_socket(mosq_);
  if (fd < 0) return;
  readNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(readNotifier_, &QSocketNotifier::activated, this, &MqttBridge::Readable);
  writeNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Write, this);
  connect(writeNotifier_, &QSocketNotifier::activated, this, &MqttBridge::Writable);
  UpdateWriteInterest();
}

void MqttBridge::DropSocket() {
  // Later, not now: this may run inside a notifier's own signal.
  for (QSocketNotifier** notifier : {&readNotifier_, &writeNotifier_}) {
    if (*notifier == nullptr) continue;
    (*notifier)->setEnabled(false);
    (*notifier)->deleteLater();
    *notifier = nullptr;
  }
}

void MqttBridge::UpdateWriteInterest() {
  if (writeNotifier_ != nullptr && mosq_ != nullptr) writeNotifier_->setEnabled(mosquitto_want_write(mosq_));
}

void MqttBridge::Readable() {
  // Several packets a call: under TLS, records already decrypted wait in the
  // library, where the notifier cannot see them.
  const int rc = mosquitto_loop_read(mosq_, 64);
  if (readNotifier_ == nullptr) return;  // a callback dropped the socket
  if (rc != MOSQ_ERR_SUCCESS) {
    ConnectionLost(rc == MOSQ_ERR_CONN_LOST ? QStringLiteral("closed by the broker") : ErrorText(rc));
    return;
  }
  UpdateWriteInterest();
}

void MqttBridge::Writable() {
  const int rc = mosquitto_loop_write(mosq_, 64);
  if (writeNotifier_ == nullptr) return;
  if (rc != MOSQ_ERR_SUCCESS) {
    ConnectionLost(ErrorText(rc));
    return;
  }
  UpdateWriteInterest();
}

void MqttBridge::OnConnect(mosquitto*, void* self, int rc) {
  auto* bridge = static_cast<MqttBridge*>(self);
  if (rc == 0) {
    bridge->Connected();
    return;
  }
  // The broker answered and said no: a wrong user or password, a client it
  // does not take. libmosquitto reports the failed read next; the retry
  // follows from there.
  qCWarning(lcMqtt).noquote() << "broker" << Text(bridge->settings_.host) + ":" + QString::number(bridge->settings_.port)
                              << "refused the connection:" << QString::fromUtf8(mosquitto_connack_string(rc));
}

void MqttBridge::OnDisconnect(mosquitto*, void* self, int rc) {
  auto* bridge = static_cast<MqttBridge*>(self);
  // rc 0 is the answer to our own disconnect.
  if (rc != 0 && bridge->running_ && bridge->socketUp_) bridge->ConnectionLost(ErrorText(rc));
}

void MqttBridge::OnSubscribe(mosquitto*, void* self, int mid, int, const int*) {
  auto* bridge = static_cast<MqttBridge*>(self);
  if (mid != bridge->barrierMid_) return;
  bridge->barrierMid_ = -1;
  bridge->Decide();
}

void MqttBridge::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* bridge = static_cast<MqttBridge*>(self);
  const QByteArray payload(static_cast<const char*>(message->payload), message->payloadlen);
  bridge->TakeMessage(message->topic != nullptr ? message->topic : "", payload, message->retain);
}

void MqttBridge::Connected() {
  connectTimer_.stop();
  retryMs_ = kFirstRetryMs;
  socketUp_ = true;
  givingWay_ = false;
  unacknowledged_ = 0;  // a clean session: nothing of the last one is resent
  // Who holds the base? The broker sends the retained status and holder
  // of a subscription before it answers the next one, so the answer to
  // the second subscription says both are in.
  statusSeen_.clear();
  holderSeen_.clear();
  const std::string status = base_ + "/status";
  const std::string holder = base_ + "/client";
  mosquitto_subscribe(mosq_, nullptr, status.c_str(), kQos);
  mosquitto_subscribe(mosq_, nullptr, holder.c_str(), kQos);
  const std::string barrier = base_ + "/client/" + clientId_;
  mosquitto_subscribe(mosq_, &barrierMid_, barrier.c_str(), kQos);
  UpdateWriteInterest();
}

void MqttBridge::Decide() {
  const std::string barrier = base_ + "/client/" + clientId_;
  mosquitto_unsubscribe(mosq_, nullptr, barrier.c_str());
  if (statusSeen_ == "online" && holderSeen_ != clientId_)
    GiveWay(holderSeen_);
  else
    TakeBase();
}

void MqttBridge::GiveWay(const std::string& holder) {
  const bool was = connected_;
  givingWay_ = true;
  connected_ = false;
  const std::string commands = base_ + "/relay/+/set";
  if (was) mosquitto_unsubscribe(mosq_, nullptr, commands.c_str());
  UpdateWriteInterest();
  qCCritical(lcMqtt).noquote() << "the MQTT base" << Text(base_) << "is in use: its status is online from another"
                               << "client (" + Text(holder.empty() ? std::string("unknown") : holder) + ")."
                               << "This controller publishes nothing there and takes no command until that status"
                               << "goes offline; give each instance its own [mqtt] base in quibrano.conf";
  if (was) emit connectedChanged(false);
}

void MqttBridge::TakeBase() {
  givingWay_ = false;
  connected_ = true;
  qCInfo(lcMqtt).noquote() << "connected to" << Text(settings_.host) + ":" + QString::number(settings_.port)
                           << "as" << Text(base_);
  const std::string commands = base_ + "/relay/+/set";
  mosquitto_subscribe(mosq_, nullptr, commands.c_str(), kQos);
  // The broker's own bridges to other sites: a central broker that comes
  // back after a cut (restarted, empty) gets every state again from here.
  mosquitto_subscribe(mosq_, nullptr, kBridgeStates, kQos);
  PublishEverything();
  emit connectedChanged(true);
}

void MqttBridge::PublishEverything() {
  Publish(base_ + "/client", QByteArray::fromStdString(clientId_));
  Publish(base_ + "/status", "online");
  PublishDiscovery();
  for (int r = 0; r < 6; ++r) PublishRelay(r);
  for (int k = 0; k < 2; ++k) PublishInput(k);
  PublishAdapterState();
  for (int r = 0; r < 6; ++r)
    if (runtime_[static_cast<size_t>(r)]) PublishRuntimeToday(r, *runtime_[static_cast<size_t>(r)], true);
}

bool MqttBridge::TakeOwnership(const std::string& topic, const QByteArray& payload) {
  const bool isStatus = topic == base_ + "/status";
  if (!isStatus && topic != base_ + "/client") return false;
  (isStatus ? statusSeen_ : holderSeen_) = payload.toStdString();
  if (barrierMid_ >= 0) return true;  // still learning what the broker keeps
  if (givingWay_) {
    // The holder went (its last will, or its own stop): the base is free.
    if (isStatus && payload != "online") {
      holderSeen_.clear();
      qCInfo(lcMqtt).noquote() << "the MQTT base" << Text(base_) << "is free again; this controller takes it";
      TakeBase();
    }
    return true;
  }
  if (!connected_) return true;
  if (!isStatus && !payload.isEmpty() && holderSeen_ != clientId_) {
    // Another controller took the base at the same moment as this one:
    // the lower client id keeps it, so both settle on the same one.
    if (holderSeen_ < clientId_) GiveWay(holderSeen_);
    else Publish(base_ + "/client", QByteArray::fromStdString(clientId_));
  } else if (isStatus && payload != "online") {
    // A controller that gave way here and then died leaves its last will
    // on this status; this one is still here.
    Publish(base_ + "/status", "online");
  }
  return true;
}

void MqttBridge::TakeMessage(const std::string& topic, const QByteArray& payload, bool retained) {
  if (!running_) return;  // arrived while stopping
  if (TakeOwnership(topic, payload)) return;
  if (!connected_) return;  // giving way: the commands are the holder's
  if (topic.rfind("$SYS/", 0) == 0) {
    // "$SYS/broker/connection/<name>/state" 1: a bridge is up again. The
    // retained value at subscription time is no news.
    if (!retained && payload == "1") {
      const std::string name = topic.size() > 29 ? topic.substr(23, topic.size() - 29) : topic;
      qCInfo(lcMqtt).noquote() << "the broker's bridge" << Text(name)
                               << "is connected again; every state is published again";
      PublishEverything();
    }
    return;
  }
  // The broker sets the flag only on what it kept from before this
  // subscription: a command nobody gives now, replayed at every connect.
  if (retained) {
    IgnoreRetained(topic, payload);
    return;
  }
  // A live empty message is what clears a kept command.
  if (payload.isEmpty() && retainedNoted_.erase(topic) > 0) {
    qCInfo(lcMqtt).noquote() << "the retained command on" << Text(topic) << "is cleared";
    return;
  }
  const std::optional<int> relay = mqtt::RelayOfSetTopic(base_, topic);
  const std::optional<RelayCommand> command =
      mqtt::ParseCommand(std::string_view(payload.constData(), static_cast<size_t>(payload.size())));
  if (!relay || !command) {
    qCWarning(lcMqtt).noquote() << "ignored" << Text(topic) << "payload" << ("\"" + Shown(payload) + "\"")
                                << (relay ? "(not ON, OFF or TOGGLE)" : "(no relay 1 to 6)");
    return;
  }
  emit relayCommand(*relay, *command);
}

void MqttBridge::IgnoreRetained(const std::string& topic, const QByteArray& payload) {
  if (retainedNoted_.count(topic) > 0 || retainedNoted_.size() >= kRetainedNotedMax) return;
  retainedNoted_.insert(topic);
  qCWarning(lcMqtt).noquote() << "ignored the retained command" << ("\"" + Shown(payload) + "\"") << "on"
                              << Text(topic) + ": the broker keeps it and repeats it at every connect, and only"
                              << "live commands switch; clear it with:" << Text(ClearCommand(topic));
}

std::string MqttBridge::ClearCommand(const std::string& topic) const {
  // Single quotes keep a topic with blanks or shell characters one word.
  auto quoted = [](const std::string& s) {
    const bool plain = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("._/:@+=,-", c) != nullptr;
    });
    if (plain) return s;
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  };
  std::string command = "mosquitto_pub -h " + quoted(settings_.host) + " -p " + std::to_string(settings_.port);
  if (!settings_.cafile.empty()) command += " --cafile " + quoted(settings_.cafile);
  if (!settings_.user.empty()) command += " -u " + quoted(settings_.user) + " -P <password>";
  return command + " -r -n -t " + quoted(topic);
}

bool MqttBridge::Publish(const std::string& topic, const QByteArray& payload) {
  if (!connected_) return false;
  const int rc = mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                   payload.constData(), kQos, true);
  UpdateWriteInterest();
  if (rc == MOSQ_ERR_SUCCESS) ++unacknowledged_;
  if (rc != MOSQ_ERR_SUCCESS) {
    qCWarning(lcMqtt).noquote() << "cannot publish" << Text(topic) << "-" << ErrorText(rc);
    return false;
  }
  return true;
}

void MqttBridge::PublishRelay(int relay) {
  if (!relays_) return;
  Publish(base_ + "/relay/" + std::to_string(relay + 1), (*relays_ >> relay) & 1 ? "ON" : "OFF");
}

void MqttBridge::PublishInput(int input) {
  const auto& closed = inputs_[static_cast<size_t>(input)];
  if (!closed) return;
  Publish(base_ + (input == 0 ? "/input/k1" : "/input/k2"), *closed ? "closed" : "open");
}

void MqttBridge::PublishAdapterState() {
  // Not known yet is not connected: a "connected" the broker kept from an
  // earlier run must not make the switches look available.
  Publish(base_ + "/adapter", adapter_.value_or(false) ? "connected" : "not connected");
}

void MqttBridge::PublishDiscovery() {
  // Which configurations are ours to clear: those of this node under the
  // usual prefix whenever discovery goes elsewhere or nowhere. A prefix
  // used before and changed since cannot be known and is left as it is.
  const std::string usual = MqttSettings{}.discovery;
  if (settings_.discovery != usual) {
    for (const mqtt::Retained& config : mqtt::DiscoveryMessages(usual, base_, captions_)) Publish(config.topic, {});
  }
  if (settings_.discovery.empty()) return;
  for (const mqtt::Retained& config : mqtt::DiscoveryMessages(settings_.discovery, base_, captions_)) {
    Publish(config.topic, config.payload);
  }
}

void MqttBridge::PublishRelayWord(uint8_t word) {
  const std::optional<uint8_t> before = relays_;
  relays_ = word;
  for (int r = 0; r < 6; ++r) {
    if (!before || ((*before ^ word) >> r & 1)) PublishRelay(r);
  }
}

void MqttBridge::PublishInputs(bool k1Closed, bool k2Closed) {
  const bool closed[2] = {k1Closed, k2Closed};
  for (int k = 0; k < 2; ++k) {
    auto& known = inputs_[static_cast<size_t>(k)];
    if (known == closed[k]) continue;
    known = closed[k];
    PublishInput(k);
  }
}

void MqttBridge::PublishAdapter(bool connected) {
  if (adapter_ == connected) return;
  adapter_ = connected;
  PublishAdapterState();
}

void MqttBridge::PublishRuntimeToday(int relay, int64_t seconds, bool now) {
  if (relay < 0 || relay >= 6) return;
  const auto r = static_cast<size_t>(relay);
  runtime_[r] = seconds;
  const std::optional<int64_t>& sent = runtimeSent_[r];
  if (!now && sent && seconds >= *sent && seconds - *sent < 60) return;
  if (connected_ && Publish(mqtt::RuntimeTopic(base_, relay), QByteArray::number(static_cast<qlonglong>(seconds))))
    runtimeSent_[r] = seconds;
}

void MqttBridge::SetCaptions(std::array<std::string, 6> relays, std::string k1, std::string k2) {
  mqtt::Captions captions{std::move(relays), std::move(k1), std::move(k2)};
  if (captions == captions_) return;
  captions_ = std::move(captions);
  if (connected_ && !settings_.discovery.empty()) {
    for (const mqtt::Retained& config : mqtt::DiscoveryMessages(settings_.discovery, base_, captions_)) {
      Publish(config.topic, config.payload);
    }
  }
}

}  // namespace quibrano

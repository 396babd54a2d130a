// The MQTT bridge against a real mosquitto broker on a loopback port, with a
// plain client standing for the home-automation hub.
#include <gtest/gtest.h>
#include <signal.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <algorithm>
#include <memory>
#include <set>

#include "brokerprocess.h"
#include "mqttbridge.h"
#include "mqttprobe.h"

namespace quibrano::testing {
namespace {

using Command = RelayCommand;

// The lines the bridge logs, for the tests that look for a reason.
class LogCapture {
 public:
  LogCapture() {
    lines().clear();
    previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
      if (std::string_view(context.category) == "quibrano.mqtt") lines().push_back(text.toStdString());
    });
  }
  ~LogCapture() { qInstallMessageHandler(previous_); }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> captured;
    return captured;
  }
  static bool Has(const std::string& part) {
    return std::any_of(lines().begin(), lines().end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
  }
  static size_t Count(const std::string& part) {
    return static_cast<size_t>(std::count_if(lines().begin(), lines().end(), [&](const std::string& line) {
      return line.find(part) != std::string::npos;
    }));
  }

 private:
  QtMessageHandler previous_;
};

MqttSettings Settings(uint16_t port, const std::string& base, const std::string& discovery = "homeassistant") {
  MqttSettings s;
  s.host = "127.0.0.1";
  s.port = port;
  s.base = base;
  s.discovery = discovery;
  return s;
}

// What a hub that subscribes now gets from the broker: the retained messages.
std::map<std::string, QByteArray> RetainedNow(uint16_t port, const std::string& pattern) {
  MqttProbe probe(port);
  EXPECT_TRUE(probe.Connected());
  EXPECT_TRUE(probe.Subscribe(pattern));
  EXPECT_TRUE(probe.Sync());
  std::map<std::string, QByteArray> retained;
  for (const Received& r : probe.Messages()) {
    if (r.retained) retained[r.topic] = r.payload;
  }
  return retained;
}

// The bridge writes in its own time, and messages of two clients reach the
// broker in no fixed order: a snapshot is taken again until it shows what
// the bridge publishes last (one connection keeps its order).
std::map<std::string, QByteArray> RetainedOnce(uint16_t port, const std::string& pattern,
                                               const std::function<bool(const std::map<std::string, QByteArray>&)>& done) {
  std::map<std::string, QByteArray> retained;
  WaitUntil([&] {
    retained = RetainedNow(port, pattern);
    return done(retained);
  });
  return retained;
}

std::function<bool(const std::map<std::string, QByteArray>&)> Holds(const std::string& topic,
                                                                    const QByteArray& payload) {
  return [=](const std::map<std::string, QByteArray>& retained) {
    const auto it = retained.find(topic);
    return it != retained.end() && it->second == payload;
  };
}

class MqttBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(broker.Start()) << broker.Error(); }

  std::unique_ptr<MqttBridge> Connected(const MqttSettings& settings) {
    auto bridge = std::make_unique<MqttBridge>(settings);
    bridge->Start();
    EXPECT_TRUE(WaitUntil([&] { return bridge->IsConnected(); }, 10000));
    return bridge;
  }

  // The states every test board starts with.
  static void Feed(MqttBridge& bridge) {
    bridge.SetCaptions({"  Pump ", "", "Light", "", "", ""}, "Door", "");
    bridge.PublishRelayWord(0b000101);
    bridge.PublishInputs(true, false);
    bridge.PublishAdapter(true);
  }

  static std::map<std::string, QByteArray> States(const std::string& b) {
    return {{b + "/status", "online"},      {b + "/relay/1", "ON"},   {b + "/relay/2", "OFF"},
            {b + "/relay/3", "ON"},         {b + "/relay/4", "OFF"},  {b + "/relay/5", "OFF"},
            {b + "/relay/6", "OFF"},        {b + "/input/k1", "closed"}, {b + "/input/k2", "open"},
            {b + "/adapter", "connected"}};
  }

  static void ExpectEveryState(const std::map<std::string, QByteArray>& retained, const std::string& b) {
    for (const auto& [topic, payload] : States(b)) {
      ASSERT_TRUE(retained.count(topic)) << topic;
      EXPECT_EQ(retained.at(topic), payload) << topic;
    }
  }

  BrokerProcess broker;
};

TEST_F(MqttBridgeTest, AfterConnectEveryStateAndDiscoveryIsRetained) {
  LogCapture log;
  MqttBridge bridge(Settings(broker.Port(), "test/room.1"));
  Feed(bridge);
  bridge.Start();
  ASSERT_TRUE(WaitUntil([&] { return bridge.IsConnected(); }));
  EXPECT_TRUE(LogCapture::Has("connected to 127.0.0.1:" + std::to_string(broker.Port())));

  const std::string b = "test/room.1";
  const auto retained = RetainedOnce(broker.Port(), "#", Holds(b + "/adapter", "connected"));
  ExpectEveryState(retained, b);

  // A dot would keep a hub from taking the discovery topic: the node has "_".
  const std::string node = "test_room_1";
  EXPECT_EQ(bridge.Node(), node);
  const struct {
    std::string topic;
    std::string name, uniqueId, state, on, off, command;
  } configs[] = {
      {"homeassistant/switch/" + node + "/relay1/config", "Pump", node + "_relay1", b + "/relay/1", "ON", "OFF",
       b + "/relay/1/set"},
      {"homeassistant/switch/" + node + "/relay2/config", "Relay 2", node + "_relay2", b + "/relay/2", "ON", "OFF",
       b + "/relay/2/set"},
      {"homeassistant/switch/" + node + "/relay6/config", "Relay 6", node + "_relay6", b + "/relay/6", "ON", "OFF",
       b + "/relay/6/set"},
      {"homeassistant/binary_sensor/" + node + "/k1/config", "Door", node + "_k1", b + "/input/k1", "closed", "open",
       ""},
      {"homeassistant/binary_sensor/" + node + "/k2/config", "K2", node + "_k2", b + "/input/k2", "closed", "open",
       ""},
  };
  for (const auto& c : configs) {
    ASSERT_TRUE(retained.count(c.topic)) << c.topic;
    const QJsonObject config = QJsonDocument::fromJson(retained.at(c.topic)).object();
    auto text = [&](const char* key) { return config[key].toString().toStdString(); };
    EXPECT_EQ(text("name"), c.name) << c.topic;
    EXPECT_EQ(text("unique_id"), c.uniqueId);
    EXPECT_EQ(text("state_topic"), c.state);
    EXPECT_EQ(text("payload_on"), c.on);
    EXPECT_EQ(text("payload_off"), c.off);
    EXPECT_EQ(text("command_topic"), c.command);
    // Available only while the program is online and the board answers.
    EXPECT_EQ(text("availability_mode"), "all");
    const QJsonArray availability{
        QJsonObject{{"topic", QString::fromStdString(b + "/status")},
                    {"payload_available", "online"},
                    {"payload_not_available", "offline"}},
        QJsonObject{{"topic", QString::fromStdString(b + "/adapter")},
                    {"payload_available", "connected"},
                    {"payload_not_available", "not connected"}}};
    EXPECT_EQ(config["availability"].toArray(), availability) << c.topic;
    const QJsonObject device = config["device"].toObject();
    EXPECT_EQ(device["identifiers"].toArray(), QJsonArray{QString::fromStdString(node)});
    EXPECT_EQ(device["sw_version"].toString().toStdString(), QUIBRANO_VERSION);
    EXPECT_FALSE(device["name"].toString().isEmpty());
    EXPECT_FALSE(device["model"].toString().isEmpty());
  }
  const size_t discovery = static_cast<size_t>(std::count_if(
      retained.begin(), retained.end(), [](const auto& kv) { return kv.first.starts_with("homeassistant/"); }));
  EXPECT_EQ(discovery, 14u);  // six relays, two inputs, six runtime sensors
}

TEST_F(MqttBridgeTest, WhileConnectedOnlyChangesArePublished) {
  auto bridge = Connected(Settings(broker.Port(), "test/b"));
  Feed(*bridge);
  MqttProbe hub(broker.Port());
  ASSERT_TRUE(hub.Subscribe("test/b/#"));
  // The adapter's "connected" is the last of what Feed publishes (the
  // connect said "not connected" for a board not known yet); once the broker
  // has it, it has the rest, and Sync lets the rest of the retained batch
  // (in the broker's order, not the publishing order) arrive.
  ASSERT_TRUE(hub.WaitFor([](const auto& all) {
    return std::any_of(all.begin(), all.end(),
                       [](const Received& r) { return r.topic == "test/b/adapter" && r.payload == "connected"; });
  }));
  ASSERT_TRUE(hub.Sync());
  hub.Clear();

  bridge->PublishRelayWord(0b000101);  // as before
  bridge->PublishRelayWord(0b100111);  // relays 2 and 6 on
  bridge->PublishInputs(true, false);  // as before
  bridge->PublishInputs(true, true);   // K2 closed
  bridge->PublishAdapter(true);        // as before
  bridge->PublishAdapter(false);
  ASSERT_TRUE(hub.WaitFor([](const auto& all) { return !all.empty() && all.back().topic == "test/b/adapter"; }));
  ASSERT_TRUE(hub.Sync());

  std::vector<std::pair<std::string, QByteArray>> got;
  for (const Received& r : hub.Messages()) got.emplace_back(r.topic, r.payload);
  const std::vector<std::pair<std::string, QByteArray>> want = {{"test/b/relay/2", "ON"},
                                                                {"test/b/relay/6", "ON"},
                                                                {"test/b/input/k2", "closed"},
                                                                {"test/b/adapter", "not connected"}};
  EXPECT_EQ(got, want);
}

TEST_F(MqttBridgeTest, ACaptionChangedWhileConnectedRenamesTheEntity) {
  auto bridge = Connected(Settings(broker.Port(), "test/b"));
  Feed(*bridge);
  const std::string topic = "homeassistant/switch/test_b/relay1/config";
  auto named = [&](const std::string& name) {
    return [=](const std::map<std::string, QByteArray>& retained) {
      const auto it = retained.find(topic);
      return it != retained.end() && QJsonDocument::fromJson(it->second).object()["name"].toString().toStdString() == name;
    };
  };
  EXPECT_TRUE(named("Pump")(RetainedOnce(broker.Port(), topic, named("Pump"))));
  bridge->SetCaptions({"Garden pump", "", "Light", "", "", ""}, "Door", "");
  EXPECT_TRUE(named("Garden pump")(RetainedOnce(broker.Port(), topic, named("Garden pump"))));
}

TEST_F(MqttBridgeTest, SetCommandsBecomeSignalsAndAnythingElseIsLoggedAndIgnored) {
  LogCapture log;
  auto bridge = Connected(Settings(broker.Port(), "test/b"));
  std::vector<std::pair<int, Command>> commands;
  QObject::connect(bridge.get(), &MqttBridge::relayCommand,
                   [&](int relay, Command command) { commands.emplace_back(relay, command); });

  const struct {
    std::string topic;
    QByteArray payload;
    std::optional<std::pair<int, Command>> command;
  } cases[] = {
      {"relay/1/set", "ON", std::pair{0, Command::On}},
      {"relay/2/set", "off", std::pair{1, Command::Off}},
      {"relay/3/set", "ToGgLe", std::pair{2, Command::Toggle}},
      {"relay/3/set", "TOGGLE", std::pair{2, Command::Toggle}},
      {"relay/1/set", "1", std::nullopt},
      {"relay/1/set", "ONN", std::nullopt},
      {"relay/1/set", "", std::nullopt},
      {"relay/1/set", QByteArray("O\0N", 3), std::nullopt},
      {"relay/0/set", "ON", std::nullopt},
      {"relay/7/set", "ON", std::nullopt},
      {"relay/12/set", "ON", std::nullopt},
      {"relay/x/set", "OFF", std::nullopt},
      {"relay/6/set", "on\n", std::pair{5, Command::On}},
  };
  MqttProbe hub(broker.Port());
  std::vector<std::pair<int, Command>> want;
  size_t ignored = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(hub.Publish("test/b/" + c.topic, c.payload));
    if (c.command) want.push_back(*c.command);
    else ++ignored;
  }
  EXPECT_TRUE(WaitUntil([&] { return commands.size() >= want.size(); }));
  EXPECT_EQ(commands, want);
  EXPECT_EQ(LogCapture::Count("ignored test/b/relay/"), ignored);
  EXPECT_TRUE(LogCapture::Has("ignored test/b/relay/1/set payload \"O?N\""));
  EXPECT_TRUE(LogCapture::Has("ignored test/b/relay/7/set payload \"ON\" (no relay 1 to 6)"));
}

// A command the broker kept (published with the retain flag) comes again at
// every connect; it switches nothing, is journaled once with the way to
// clear it, and a live command still switches.
TEST_F(MqttBridgeTest, RetainedCommandsSwitchNothingAtAnyConnectAndAreNotedOncePerTopic) {
  LogCapture log;
  MqttProbe hub(broker.Port());
  ASSERT_TRUE(hub.Publish("test/r/relay/6/set", "TOGGLE", true));
  ASSERT_TRUE(hub.Publish("test/r/relay/1/set", "ON", true));
  ASSERT_TRUE(hub.Subscribe("test/r/status"));
  ASSERT_TRUE(hub.Sync());

  MqttBridge bridge(Settings(broker.Port(), "test/r"));
  std::vector<std::pair<int, Command>> commands;
  QObject::connect(&bridge, &MqttBridge::relayCommand,
                   [&](int relay, Command command) { commands.emplace_back(relay, command); });
  // The bridge subscribes before it says "online", so once the hub sees that,
  // the broker has handed the kept commands over.
  auto connectAndWait = [&] {
    hub.Clear();
    bridge.Start();
    ASSERT_TRUE(hub.WaitFor([](const auto& all) {
      return std::any_of(all.begin(), all.end(), [](const Received& r) { return r.payload == "online"; });
    }, 10000));
  };
  for (int connect = 0; connect < 3; ++connect) {
    connectAndWait();
    ASSERT_TRUE(hub.Publish("test/r/relay/3/set", "ON"));  // live, behind the kept ones
    ASSERT_TRUE(WaitUntil([&] { return commands.size() == static_cast<size_t>(connect + 1); }));
    bridge.Stop();
  }
  EXPECT_EQ(commands, (std::vector<std::pair<int, Command>>(3, {2, Command::On})));
  const std::string host = "-h 127.0.0.1 -p " + std::to_string(broker.Port());
  EXPECT_EQ(LogCapture::Count("ignored the retained command \"TOGGLE\" on test/r/relay/6/set: "), 1u);
  EXPECT_EQ(LogCapture::Count("ignored the retained command \"ON\" on test/r/relay/1/set: "), 1u);
  EXPECT_TRUE(LogCapture::Has("clear it with: mosquitto_pub " + host + " -r -n -t test/r/relay/6/set"));

  // Cleared as the journal says: the next connect brings nothing.
  connectAndWait();
  MqttProbe clearing(broker.Port());
  ASSERT_TRUE(clearing.Publish("test/r/relay/6/set", "", true));
  EXPECT_TRUE(WaitUntil([] { return LogCapture::Has("the retained command on test/r/relay/6/set is cleared"); }));
  EXPECT_EQ(LogCapture::Count("ignored test/r/relay/6/set"), 0u);
  EXPECT_EQ(commands.size(), 3u);
}

TEST_F(MqttBridgeTest, DiscoveryTurnedOffClearsWhatWasPublished) {
  {
    auto bridge = Connected(Settings(broker.Port(), "test/b"));
  }
  MqttProbe other(broker.Port());
  ASSERT_TRUE(other.Publish("homeassistant/switch/other_board/relay1/config", "{}", true));
  ASSERT_TRUE(other.Sync());
  ASSERT_EQ(RetainedOnce(broker.Port(), "homeassistant/+/test_b/#", [](const auto& r) { return r.size() == 14; }).size(),
            14u);

  auto bridge = Connected(Settings(broker.Port(), "test/b", ""));
  Feed(*bridge);
  MqttProbe hub(broker.Port());
  ASSERT_TRUE(hub.Subscribe("test/b/adapter"));
  ASSERT_TRUE(hub.WaitFor([](const auto& all) { return !all.empty(); }));  // the clearing went before

  const auto retained = RetainedNow(broker.Port(), "homeassistant/#");
  EXPECT_EQ(retained, (std::map<std::string, QByteArray>{{"homeassistant/switch/other_board/relay1/config", "{}"}}));
}

TEST_F(MqttBridgeTest, CleanStopSaysOfflineAndAKilledBridgeLeavesTheLastWill) {
  {
    auto bridge = Connected(Settings(broker.Port(), "test/clean"));
    EXPECT_EQ(RetainedOnce(broker.Port(), "test/clean/status", Holds("test/clean/status", "online"))["test/clean/status"],
              "online");
    bridge->Stop();
    EXPECT_FALSE(bridge->IsConnected());
    EXPECT_EQ(RetainedNow(broker.Port(), "test/clean/status")["test/clean/status"], "offline");
  }

  // A bridge in a process of its own, killed without a chance to say goodbye.
  QProcess child;
  child.start(QUIBRANO_BRIDGE_CHILD,
              {QString::number(broker.Port()), "test/killed"});
  ASSERT_TRUE(child.waitForStarted());
  MqttProbe hub(broker.Port());
  ASSERT_TRUE(hub.Subscribe("test/killed/status"));
  ASSERT_TRUE(hub.WaitFor([](const auto& all) { return !all.empty() && all.back().payload == "online"; }, 10000));
  ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
  child.waitForFinished();
  EXPECT_TRUE(hub.WaitFor([](const auto& all) { return all.back().payload == "offline"; }, 10000));
  EXPECT_EQ(RetainedNow(broker.Port(), "test/killed/status")["test/killed/status"], "offline");
}

// Two instances given the same base: the second sees the status online
// from another client, says so and gives way: it publishes nothing and
// takes no command. When the first stops, the second takes the base.
TEST_F(MqttBridgeTest, ASecondBridgeOnABaseInUseGivesWayUntilTheFirstGoes) {
  LogCapture log;
  const std::string b = "test/shared";
  auto first = Connected(Settings(broker.Port(), b));
  Feed(*first);
  ASSERT_TRUE(!RetainedOnce(broker.Port(), b + "/#", Holds(b + "/adapter", "connected")).empty());
  std::vector<int> firstCommands;
  std::vector<int> secondCommands;
  QObject::connect(first.get(), &MqttBridge::relayCommand, [&](int relay, Command) { firstCommands.push_back(relay); });

  MqttBridge second(Settings(broker.Port(), b));
  QObject::connect(&second, &MqttBridge::relayCommand, [&](int relay, Command) { secondCommands.push_back(relay); });
  second.PublishRelayWord(0b111111);
  second.PublishAdapter(false);
  second.Start();
  ASSERT_TRUE(WaitUntil([&] { return second.GivingWay(); }, 10000));
  EXPECT_FALSE(second.IsConnected());
  EXPECT_TRUE(LogCapture::Has("the MQTT base test/shared is in use: its status is online from another client"))
      << (LogCapture::lines().empty() ? "" : LogCapture::lines().back());
  EXPECT_TRUE(first->IsConnected());

  MqttProbe hub(broker.Port());
  ASSERT_TRUE(hub.Publish(b + "/relay/2/set", "ON"));
  ASSERT_TRUE(WaitUntil([&] { return firstCommands == std::vector<int>{1}; }));
  ASSERT_TRUE(hub.Sync());
  EXPECT_TRUE(secondCommands.empty());
  // The first's states stand; nothing of the second's reached the broker.
  ExpectEveryState(RetainedNow(broker.Port(), b + "/#"), b);

  first->Stop();
  ASSERT_TRUE(WaitUntil([&] { return second.IsConnected(); }, 10000));
  EXPECT_FALSE(second.GivingWay());
  EXPECT_TRUE(LogCapture::Has("the MQTT base test/shared is free again"));
  const auto retained = RetainedOnce(broker.Port(), b + "/#", Holds(b + "/adapter", "not connected"));
  EXPECT_EQ(retained.at(b + "/status"), "online");
  EXPECT_EQ(retained.at(b + "/relay/6"), "ON");
  ASSERT_TRUE(hub.Publish(b + "/relay/3/set", "OFF"));
  EXPECT_TRUE(WaitUntil([&] { return secondCommands == std::vector<int>{2}; }));
  EXPECT_EQ(firstCommands, std::vector<int>{1});
}

TEST_F(MqttBridgeTest, BrokerGoneAndBackGetsOnlineAndEveryStateAgain) {
  LogCapture log;
  auto bridge = Connected(Settings(broker.Port(), "test/b"));
  Feed(*bridge);
  std::vector<bool> changes;
  QObject::connect(bridge.get(), &MqttBridge::connectedChanged, [&](bool up) { changes.push_back(up); });

  broker.Kill();
  ASSERT_TRUE(WaitUntil([&] { return !bridge->IsConnected(); }, 10000));
  EXPECT_TRUE(LogCapture::Has("connection to 127.0.0.1 lost"));
  // The restarted broker keeps nothing: whatever it holds now came again.
  ASSERT_TRUE(broker.Start()) << broker.Error();
  ASSERT_TRUE(WaitUntil([&] { return bridge->IsConnected(); }, 20000));
  EXPECT_EQ(changes, (std::vector<bool>{false, true}));

  const auto retained = RetainedOnce(broker.Port(), "#", Holds("test/b/adapter", "connected"));
  ExpectEveryState(retained, "test/b");
  EXPECT_TRUE(retained.count("homeassistant/switch/test_b/relay1/config"));
  EXPECT_TRUE(retained.count("homeassistant/binary_sensor/test_b/k2/config"));
}

TEST(MqttBridgeStart, ABrokerNotThereYetIsReachedLaterWithoutBlocking) {
  LogCapture log;
  BrokerProcess broker;
  ASSERT_TRUE(broker.Prepare()) << broker.Error();
  MqttBridge bridge(Settings(broker.Port(), "test/late"));
  bridge.Start();
  EXPECT_FALSE(bridge.IsConnected());
  ASSERT_TRUE(WaitUntil([] { return LogCapture::Has("cannot connect to 127.0.0.1"); }));
  ASSERT_TRUE(broker.Start()) << broker.Error();
  EXPECT_TRUE(WaitUntil([&] { return bridge.IsConnected(); }, 10000));
}

TEST(MqttBridgeLogin, TheBrokerChecksUserAndPasswordAndARefusalIsLogged) {
  BrokerProcess broker("board", "s3cret");
  ASSERT_TRUE(broker.Start()) << broker.Error();
  const struct {
    std::string password;
    bool connects;
  } cases[] = {{"s3cret", true}, {"wrong", false}, {"", false}};
  for (const auto& c : cases) {
    LogCapture log;
    MqttSettings settings = Settings(broker.Port(), "test/login");
    settings.user = "board";
    settings.password = c.password;
    MqttBridge bridge(settings);
    bridge.Start();
    if (c.connects) {
      EXPECT_TRUE(WaitUntil([&] { return bridge.IsConnected(); }, 10000)) << c.password;
    } else {
      EXPECT_TRUE(WaitUntil([] { return LogCapture::Has("refused the connection: Connection Refused: not authorised"); }))
          << c.password;
      EXPECT_FALSE(bridge.IsConnected());
    }
  }
}

TEST(MqttBridgeTls, ACaFileMakesTheConnectionTlsCheckedAgainstThatAuthority) {
  BrokerProcess broker;
  const std::string ca = broker.UseTls();
  ASSERT_FALSE(ca.empty()) << broker.Error();
  ASSERT_TRUE(broker.Start()) << broker.Error();
  BrokerProcess stranger;  // another authority, which did not sign the broker's certificate
  const std::string otherCa = stranger.UseTls();
  ASSERT_FALSE(otherCa.empty()) << stranger.Error();

  const struct {
    std::string cafile;
    bool connects;
    std::string logged;
  } cases[] = {
      {ca, true, "connected to 127.0.0.1:"},
      {otherCa, false, "cannot connect to 127.0.0.1:"},
      {"", false, "cannot connect to 127.0.0.1:"},  // plain MQTT to a TLS listener
      {"/nonexistent/ca.crt", false, "cannot use the CA file /nonexistent/ca.crt"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    MqttSettings settings = Settings(broker.Port(), "test/tls");
    settings.cafile = c.cafile;
    MqttBridge bridge(settings);
    bridge.Start();
    EXPECT_TRUE(WaitUntil([&] { return LogCapture::Has(c.logged); }, 10000)) << c.cafile;
    EXPECT_EQ(bridge.IsConnected(), c.connects) << c.cafile;
  }
}

TEST(MqttBridgeScale, TenBridgesOnOneBrokerEachTakeTheirSet) {
  BrokerProcess broker;
  ASSERT_TRUE(broker.Start()) << broker.Error();
  std::vector<std::unique_ptr<MqttBridge>> bridges;
  std::vector<uint8_t> words(10, 0);
  for (int i = 0; i < 10; ++i) {
    bridges.push_back(std::make_unique<MqttBridge>(Settings(broker.Port(), "site/board" + std::to_string(i))));
    MqttBridge* bridge = bridges.back().get();
    // Stands for the controller: the command goes to the board's byte,
    // and the byte sent is what gets published.
    QObject::connect(bridge, &MqttBridge::relayCommand, [bridge, &words, i](int relay, Command command) {
      uint8_t& word = words[static_cast<size_t>(i)];
      const uint8_t bit = static_cast<uint8_t>(1u << relay);
      word = command == Command::On ? (word | bit) : command == Command::Off ? (word & ~bit) : (word ^ bit);
      bridge->PublishRelayWord(word);
    });
    bridge->PublishRelayWord(0);
    bridge->Start();
  }
  ASSERT_TRUE(WaitUntil([&] {
    return std::all_of(bridges.begin(), bridges.end(), [](const auto& b) { return b->IsConnected(); });
  }, 15000));

  MqttProbe hub(broker.Port());
  ASSERT_TRUE(hub.Subscribe("site/+/relay/3"));
  ASSERT_TRUE(hub.Sync());
  hub.Clear();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(hub.Publish("site/board" + std::to_string(i) + "/relay/3/set", "ON"));
  std::set<std::string> on;
  EXPECT_TRUE(hub.WaitFor([&](const auto& all) {
    on.clear();
    for (const Received& r : all) {
      if (r.payload == "ON") on.insert(r.topic);
    }
    return on.size() == 10;
  }));
  EXPECT_EQ(on.size(), 10u);
  for (uint8_t word : words) EXPECT_EQ(word, 0b100);
}

}  // namespace
}  // namespace quibrano::testing

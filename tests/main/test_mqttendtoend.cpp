// The built controller on a real broker: each station is the program as a
// service runs it (headless, its own working folder with relf.ini, a
// configuration and quibrano.conf naming the broker) with a virtual board on
// a pseudo-terminal; a plain MQTT client stands for the home-automation hub.
// Lines of the journal are read from the journal file in the station's
// folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "boardsim.h"
#include "brokerprocess.h"
#include "configfile.h"
#include "filebytes.h"
#include "mqttprobe.h"
#include "store.h"

namespace quibrano {
namespace {

using testsupport::ReadAll;
using testsupport::WriteAll;

using testing::BrokerProcess;
using testing::MqttProbe;
using testing::WaitUntil;

const QString kProgram = QStringLiteral(QUIBRANO_BINARY_DIR "/quibrano");
// Cold starts of sanitized programs on a busy machine: generous, never a
// claim about speed.
constexpr int kStartMs = 90000;
constexpr int kWaitMs = 30000;

// One controller with its board: relay 2 follows K1, the others are
// switched by hand; relay 1's caption has blanks, relay 4's is Latin-1 as the
// settings file is, relay 5's is empty.
class Station {
 public:
  // programs: what the configuration holds besides relay 2 following K1.
  Station(uint16_t brokerPort, std::string base, const std::function<void(Store&)>& programs = {})
      : base_(std::move(base)) {
    EXPECT_TRUE(dir_.isValid());
    BoardSim::Options options;
    options.link = Path("com1").toStdString();
    board_ = std::make_unique<BoardSim>(options);
    std::string error;
    EXPECT_TRUE(board_->Start(&error)) << error;

    Store store;
    store.PortNumber = 1;
    store.Modes(1) = IfK1;
    if (programs) programs(store);
    store.ConfigName = Path("relays.dat").toStdString();
    EXPECT_FALSE(SaveConfig(store).has_value());
    EXPECT_TRUE(WriteAll(Path("relf.ini"),
                         "relays.dat\r\nsecret\r\n26535\r\n Pump \r\nR2\r\nR3\r\nK\xfc" "che\r\n\r\nR6\r\nK1\r\nK2\r\n0\r\n"));
    EXPECT_TRUE(WriteAll(Path("quibrano.conf"), "[mqtt]\nhost = 127.0.0.1\nport = " +
                                                    QByteArray::number(brokerPort) + "\nbase = " +
                                                    QByteArray::fromStdString(base_) + "\n"));

    Launch();
  }

  ~Station() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }

  // The program as a service manager starts it, in the station's folder.
  void Launch() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("HOME"), dir_.path());
    env.insert(QStringLiteral("QUIBRANO_COM1"), Path("com1"));
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(dir_.path());
    // Nobody reads the status lines; the journal file holds what is checked.
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(Path("stderr.txt"));
    process_.start(kProgram, {QStringLiteral("--headless")});
  }

  const std::string& Base() const { return base_; }
  BoardSim& Board() { return *board_; }
  QByteArray Journal() const { return ReadAll(Path("quibrano-journal.log")); }
  bool JournalHas(const QByteArray& text, int ms = kWaitMs) const {
    return WaitUntil([&] { return Journal().contains(text); }, ms);
  }
  void Signal(int signal) { ::kill(static_cast<pid_t>(process_.processId()), signal); }
  bool Ended() {
    return WaitUntil([&] { return process_.state() == QProcess::NotRunning; }, kWaitMs);
  }
  int ExitCode() const { return process_.exitCode(); }

 private:
  QString Path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }

  std::string base_;
  QTemporaryDir dir_;
  std::unique_ptr<BoardSim> board_;
  QProcess process_;
};

bool Holds(const MqttProbe& probe, const std::string& topic, const QByteArray& payload) {
  const auto latest = probe.Latest();
  const auto it = latest.find(topic);
  return it != latest.end() && it->second == payload;
}

class MqttEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QFile::exists(kProgram)) << kProgram.toStdString();
    ASSERT_TRUE(broker_.Start()) << broker_.Error();
  }

  // A running station whose states have reached the broker: a hub that
  // subscribed to its base sees it online with relays 1 to 6 known.
  std::unique_ptr<Station> Started(const std::string& base, MqttProbe& hub) {
    EXPECT_TRUE(hub.Subscribe(base + "/#"));
    auto station = std::make_unique<Station>(broker_.Port(), base);
    EXPECT_TRUE(WaitUntil(
        [&] { return Holds(hub, base + "/status", "online") && Holds(hub, base + "/adapter", "connected"); },
        kStartMs))
        << station->Journal().toStdString();
    return station;
  }

  // What a hub subscribing now is given: the retained messages.
  std::map<std::string, QByteArray> Retained(const std::string& pattern) {
    MqttProbe late(broker_.Port());
    EXPECT_TRUE(late.Subscribe(pattern));
    EXPECT_TRUE(late.Sync());
    std::map<std::string, QByteArray> retained;
    for (const testing::Received& r : late.Messages())
      if (r.retained) retained[r.topic] = r.payload;
    return retained;
  }

  BrokerProcess broker_;
};

TEST_F(MqttEndToEnd, StartRetainsEveryStateAndTheDiscoveryConfigs) {
  MqttProbe hub(broker_.Port());
  auto station = Started("test/hall", hub);
  ASSERT_TRUE(WaitUntil([&] { return Holds(hub, "test/hall/input/k2", "open"); }, kWaitMs));

  const auto retained = Retained("#");
  const std::map<std::string, QByteArray> states = {
      {"test/hall/status", "online"},  {"test/hall/relay/1", "OFF"},   {"test/hall/relay/2", "OFF"},
      {"test/hall/relay/3", "OFF"},    {"test/hall/relay/4", "OFF"},   {"test/hall/relay/5", "OFF"},
      {"test/hall/relay/6", "OFF"},    {"test/hall/input/k1", "open"}, {"test/hall/input/k2", "open"},
      {"test/hall/adapter", "connected"}};
  for (const auto& [topic, payload] : states) {
    ASSERT_TRUE(retained.count(topic)) << topic;
    EXPECT_EQ(retained.at(topic), payload) << topic;
  }

  struct Config {
    std::string topic;
    QString name;
    QString uniqueId;
    QString stateTopic;
  };
  const std::vector<Config> configs = {
      {"homeassistant/switch/test_hall/relay1/config", "Pump", "test_hall_relay1", "test/hall/relay/1"},
      {"homeassistant/switch/test_hall/relay3/config", "R3", "test_hall_relay3", "test/hall/relay/3"},
      {"homeassistant/switch/test_hall/relay4/config", QString::fromUtf8("K\u00fcche"), "test_hall_relay4",
       "test/hall/relay/4"},
      {"homeassistant/switch/test_hall/relay5/config", "Relay 5", "test_hall_relay5", "test/hall/relay/5"},
      {"homeassistant/binary_sensor/test_hall/k1/config", "K1", "test_hall_k1", "test/hall/input/k1"},
      {"homeassistant/binary_sensor/test_hall/k2/config", "K2", "test_hall_k2", "test/hall/input/k2"}};
  for (const Config& c : configs) {
    ASSERT_TRUE(retained.count(c.topic)) << c.topic;
    const QJsonObject config = QJsonDocument::fromJson(retained.at(c.topic)).object();
    EXPECT_EQ(config.value("name").toString(), c.name) << c.topic;
    EXPECT_EQ(config.value("unique_id").toString(), c.uniqueId) << c.topic;
    EXPECT_EQ(config.value("state_topic").toString(), c.stateTopic) << c.topic;
    EXPECT_EQ(config.value("availability_mode").toString(), "all") << c.topic;
    const QJsonArray availability = config.value("availability").toArray();
    ASSERT_EQ(availability.size(), 2) << c.topic;
    EXPECT_EQ(availability[0].toObject().value("topic").toString(), "test/hall/status") << c.topic;
    EXPECT_EQ(availability[1].toObject().value("topic").toString(), "test/hall/adapter") << c.topic;
  }
  const QJsonObject relay3 = QJsonDocument::fromJson(retained.at(configs[1].topic)).object();
  ASSERT_EQ(configs[1].name, "R3");
  EXPECT_EQ(relay3.value("command_topic").toString(), "test/hall/relay/3/set");
}

// ON, TOGGLE and OFF, in any case, reach the board's line; the state topic
// follows the byte on the line and the journal names MQTT as the cause.
TEST_F(MqttEndToEnd, CommandsReachTheLineTheStateAndTheJournal) {
  MqttProbe hub(broker_.Port());
  auto station = Started("test/cmd", hub);
  struct Step {
    const char* relay;
    QByteArray payload;
    int lineByte;  // the relay byte the board must end up with
    QByteArray journal;
  };
  const std::vector<Step> steps = {
      {"3", "ON", 0b000100, "relay 3 \"R3\" on (MQTT)"},
      {"6", "toggle", 0b100100, "relay 6 \"R6\" on (MQTT)"},
      {"3", " Toggle ", 0b100000, "relay 3 \"R3\" off (MQTT)"},
      {"6", "off", 0b000000, "relay 6 \"R6\" off (MQTT)"},
      {"4", "ON", 0b001000, "relay 4 \"K\u00fcche\" on (MQTT)"},
  };
  for (const Step& s : steps) {
    const std::string topic = "test/cmd/relay/" + std::string(s.relay);
    ASSERT_TRUE(hub.Publish(topic + "/set", s.payload));
    EXPECT_TRUE(WaitUntil([&] { return station->Board().LastRelayByte() == s.lineByte; }, kWaitMs))
        << s.payload.toStdString() << ": line has " << station->Board().LastRelayByte();
    const QByteArray state = (s.lineByte >> (s.relay[0] - '1')) & 1 ? "ON" : "OFF";
    EXPECT_TRUE(WaitUntil([&] { return Holds(hub, topic, state); }, kWaitMs)) << topic;
    EXPECT_TRUE(station->JournalHas(s.journal)) << s.journal.toStdString();
  }
}

// Relay 2 follows K1 (open): an ON from MQTT is taken, the rule drives it
// back at its next evaluation, and the state topic ends with what the line
// carries.
TEST_F(MqttEndToEnd, ARelayHeldByItsModeIsReportedBackAfterTheRuleDrivesItBack) {
  MqttProbe hub(broker_.Port());
  auto station = Started("test/rule", hub);
  ASSERT_TRUE(hub.Publish("test/rule/relay/2/set", "ON"));
  ASSERT_TRUE(station->JournalHas("relay 2 \"R2\" on (MQTT)"));
  ASSERT_TRUE(WaitUntil(
      [&] {
        const QByteArray journal = station->Journal();
        const qsizetype on = journal.indexOf("relay 2 \"R2\" on (MQTT)");
        return on >= 0 && journal.indexOf("relay 2 \"R2\" off (", on) > on;
      },
      kWaitMs))
      << station->Journal().toStdString();
  EXPECT_TRUE(WaitUntil([&] { return (station->Board().LastRelayByte() & 0b10) == 0; }, kWaitMs));
  EXPECT_TRUE(WaitUntil([&] { return Holds(hub, "test/rule/relay/2", "OFF"); }, kWaitMs));
  EXPECT_EQ(Retained("test/rule/relay/2").at("test/rule/relay/2"), "OFF");

  // Closing K1 turns it on by the rule, and the state topic says so.
  station->Board().SetContact(0, true);
  EXPECT_TRUE(WaitUntil([&] { return Holds(hub, "test/rule/input/k1", "closed"); }, kWaitMs));
  EXPECT_TRUE(WaitUntil([&] { return Holds(hub, "test/rule/relay/2", "ON"); }, kWaitMs));
  // The state goes out as the byte is written; the board reads it in its own time.
  EXPECT_TRUE(WaitUntil([&] { return (station->Board().LastRelayByte() & 0b10) == 0b10; }, kWaitMs));
}

// Payloads and topics that are no command change nothing and are journaled;
// a good command after them still works.
TEST_F(MqttEndToEnd, GarbageIsIgnoredAndJournaled) {
  MqttProbe hub(broker_.Port());
  auto station = Started("test/junk", hub);
  ASSERT_TRUE(WaitUntil([&] { return station->Board().LastRelayByte() == 0; }, kWaitMs));
  struct Junk {
    std::string topic;
    QByteArray payload;
    QByteArray journal;
  };
  const std::vector<Junk> junk = {
      {"test/junk/relay/1/set", "1", "ignored test/junk/relay/1/set payload \"1\" (not ON, OFF or TOGGLE)"},
      {"test/junk/relay/1/set", "", "ignored test/junk/relay/1/set payload \"\" (not ON, OFF or TOGGLE)"},
      {"test/junk/relay/4/set", QByteArray("ON\0", 3), "ignored test/junk/relay/4/set payload \"ON?\""},
      {"test/junk/relay/4/set", "onn", "ignored test/junk/relay/4/set payload \"onn\""},
      {"test/junk/relay/7/set", "ON", "ignored test/junk/relay/7/set payload \"ON\" (no relay 1 to 6)"},
      {"test/junk/relay/0/set", "ON", "ignored test/junk/relay/0/set payload \"ON\" (no relay 1 to 6)"},
  };
  for (const Junk& j : junk) {
    ASSERT_TRUE(hub.Publish(j.topic, j.payload));
    EXPECT_TRUE(station->JournalHas(j.journal)) << j.journal.toStdString();
  }
  ASSERT_TRUE(hub.Publish("test/junk/relay/5/set", "ON"));
  ASSERT_TRUE(WaitUntil([&] { return station->Board().LastRelayByte() == 0b010000; }, kWaitMs))
      << "line has " << station->Board().LastRelayByte();
  ASSERT_TRUE(station->JournalHas("relay 5 \"\" on (MQTT)"));
  EXPECT_EQ(station->Journal().count("(MQTT)"), 1) << station->Journal().toStdString();
  for (int r = 1; r <= 6; ++r) {
    const std::string topic = "test/junk/relay/" + std::to_string(r);
    EXPECT_TRUE(WaitUntil([&] { return Holds(hub, topic, r == 5 ? "ON" : "OFF"); }, kWaitMs)) << topic;
  }
}

// The second availability topic follows the board: an unplugged adapter
// makes the switches unavailable while the program stays online.
TEST_F(MqttEndToEnd, TheAdapterTopicFollowsTheBoardGoingAndComingBack) {
  MqttProbe hub(broker_.Port());
  auto station = Started("test/plug", hub);
  station->Board().Unplug();
  EXPECT_TRUE(WaitUntil([&] { return Holds(hub, "test/plug/adapter", "not connected"); }, kWaitMs))
      << station->Journal().toStdString();
  EXPECT_TRUE(Holds(hub, "test/plug/status", "online"));
  std::string error;
  ASSERT_TRUE(station->Board().Replug(&error)) << error;
  EXPECT_TRUE(WaitUntil([&] { return Holds(hub, "test/plug/adapter", "connected"); }, kWaitMs))
      << station->Journal().toStdString();
}

// A command the broker kept from some earlier publisher is no command: at
// start and at a restart nothing switches, the journal says once per run how
// to clear it, and a live command still switches.
TEST_F(MqttEndToEnd, RetainedCommandsSwitchNothingAtStartOrRestart) {
  MqttProbe hub(broker_.Port());
  ASSERT_TRUE(hub.Publish("test/kept/relay/6/set", "TOGGLE", true));
  ASSERT_TRUE(hub.Publish("test/kept/relay/1/set", "ON", true));
  ASSERT_TRUE(hub.Sync());
  auto station = Started("test/kept", hub);
  const QByteArray noted = "ignored the retained command \"TOGGLE\" on test/kept/relay/6/set";
  const QByteArray clear = "clear it with: mosquitto_pub -h 127.0.0.1 -p " + QByteArray::number(broker_.Port()) +
                           " -r -n -t test/kept/relay/6/set";
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(station->JournalHas("ignored the retained command \"ON\" on test/kept/relay/1/set"));
    ASSERT_TRUE(WaitUntil([&] { return station->Journal().count(noted) == run; }, kWaitMs))
        << station->Journal().toStdString();
    EXPECT_TRUE(station->Journal().contains(clear)) << station->Journal().toStdString();
    // The kept commands came before the live one, on the same subscription;
    // every start begins with the relays off.
    ASSERT_TRUE(hub.Publish("test/kept/relay/3/set", "ON"));
    ASSERT_TRUE(WaitUntil([&] { return station->Board().LastRelayByte() == 0b000100; }, kWaitMs))
        << "line has " << station->Board().LastRelayByte();
    EXPECT_TRUE(WaitUntil([&] { return station->Journal().count("(MQTT)") == run; }, kWaitMs))
        << station->Journal().toStdString();
    if (run == 1) {
      station->Signal(SIGTERM);
      ASSERT_TRUE(station->Ended());
      hub.Clear();
      station->Launch();
      ASSERT_TRUE(WaitUntil([&] { return Holds(hub, "test/kept/status", "online"); }, kStartMs));
      ASSERT_TRUE(WaitUntil([&] { return station->Board().LastRelayByte() == 0; }, kWaitMs));
    }
  }
  ASSERT_TRUE(hub.Publish("test/kept/relay/6/set", "TOGGLE"));
  EXPECT_TRUE(WaitUntil([&] { return station->Board().LastRelayByte() == 0b100100; }, kWaitMs))
      << "line has " << station->Board().LastRelayByte();
}

// The status after the controller is gone: the broker's last will after
// SIGKILL, the controller's own "offline" after SIGTERM.
TEST_F(MqttEndToEnd, OfflineAfterAKillAndAfterACleanStop) {
  struct Case {
    int signal;
    const char* base;
  };
  for (const Case& c : {Case{SIGKILL, "test/killed"}, Case{SIGTERM, "test/stopped"}}) {
    SCOPED_TRACE(c.base);
    MqttProbe hub(broker_.Port());
    auto station = Started(c.base, hub);
    const std::string status = std::string(c.base) + "/status";
    station->Signal(c.signal);
    ASSERT_TRUE(station->Ended());
    if (c.signal == SIGTERM) {
      EXPECT_EQ(station->ExitCode(), 0);
      EXPECT_TRUE(station->JournalHas("disconnected from 127.0.0.1 (stopped)", 0));
    }
    EXPECT_TRUE(WaitUntil([&] { return Holds(hub, status, "offline"); }, kWaitMs));
    EXPECT_EQ(Retained(status).at(status), "offline");
  }
}

// A site's own broker bridged to a central one with mosquitto's bridge
// lines, as the README shows them; the controller knows only the site
// broker. Commands from the centre reach the board and states come back;
// with the centre gone the site goes on by itself; when the centre comes
// back (restarted, empty) it gets every state again.
TEST_F(MqttEndToEnd, ABridgedSiteWorksFromTheCentreAndOnItsOwnAndCatchesUp) {
  BrokerProcess central;
  ASSERT_TRUE(central.Start()) << central.Error();
  BrokerProcess site;
  site.AddConfig("connection central\naddress 127.0.0.1:" + std::to_string(central.Port()) +
                 "\ntopic site/# both 1\nrestart_timeout 1 2\n");
  ASSERT_TRUE(site.Start()) << site.Error();

  MqttProbe centre(central.Port());
  ASSERT_TRUE(centre.Subscribe("site/#"));
  // Relay 4 pulses on its seconds timer, on one second in three: the
  // site's timers, which must not care where the centre is.
  constexpr int kPulse = 0b001000;
  Station station(site.Port(), "site/tower", [](Store& store) {
    store.Modes(3) = SecTimer;
    store.SecondsTimer[3] = {.Repeat = 1, .StartAfter = 1, .EndAfter = 2, .Elapsed = 0};
  });
  const auto steady = [&] { return station.Board().LastRelayByte() & ~kPulse; };
  ASSERT_TRUE(WaitUntil([&] { return Holds(centre, "site/tower/adapter", "connected"); }, kStartMs))
      << station.Journal().toStdString();
  EXPECT_TRUE(Holds(centre, "site/tower/status", "online"));

  ASSERT_TRUE(centre.Publish("site/tower/relay/3/set", "ON"));
  EXPECT_TRUE(WaitUntil([&] { return steady() == 0b000100; }, kWaitMs));
  EXPECT_TRUE(WaitUntil([&] { return Holds(centre, "site/tower/relay/3", "ON"); }, kWaitMs));

  // The bridge cut: the site's timers, rules and local commands go on.
  central.Kill();
  const size_t cut = station.Board().Received().size();
  const auto pulsedSinceTheCut = [&](bool on) {
    const std::vector<ReceivedByte> bytes = station.Board().Received();
    for (size_t i = cut; i < bytes.size(); ++i)
      if (bytes[i].value <= 63 && ((bytes[i].value & kPulse) != 0) == on) return true;
    return false;
  };
  EXPECT_TRUE(WaitUntil([&] { return pulsedSinceTheCut(true) && pulsedSinceTheCut(false); }, kWaitMs));
  MqttProbe local(site.Port());
  ASSERT_TRUE(local.Subscribe("site/#"));
  station.Board().SetContact(0, true);  // relay 2 follows K1
  ASSERT_TRUE(local.Publish("site/tower/relay/5/set", "ON"));
  EXPECT_TRUE(WaitUntil([&] { return steady() == 0b010110; }, kWaitMs)) << station.Board().LastRelayByte();
  EXPECT_TRUE(WaitUntil([&] { return Holds(local, "site/tower/relay/2", "ON"); }, kWaitMs));

  // The centre back, empty: the bridge returns and the states catch up.
  ASSERT_TRUE(central.Start()) << central.Error();
  MqttProbe back(central.Port());
  ASSERT_TRUE(back.Subscribe("site/#"));
  EXPECT_TRUE(WaitUntil(
      [&] {
        return Holds(back, "site/tower/relay/2", "ON") && Holds(back, "site/tower/relay/5", "ON") &&
               Holds(back, "site/tower/input/k1", "closed") && Holds(back, "site/tower/status", "online");
      },
      kStartMs))
      << station.Journal().toStdString();
  EXPECT_TRUE(station.JournalHas("is connected again; every state is published again"));
  ASSERT_TRUE(back.Publish("site/tower/relay/5/set", "OFF"));
  EXPECT_TRUE(WaitUntil([&] { return steady() == 0b000110; }, kWaitMs));
}

// Many rooms, one broker: ten controllers with their own boards; one client
// switches relay 3 on everywhere and sees every state come back ON.
TEST_F(MqttEndToEnd, TenControllersOnOneBrokerAllTakeTheSameCommand) {
  constexpr int kStations = 10;
  MqttProbe hub(broker_.Port());
  std::vector<std::unique_ptr<Station>> stations;
  for (int n = 0; n < kStations; ++n) {
    const std::string base = "site/room" + std::to_string(n);
    EXPECT_TRUE(hub.Subscribe(base + "/#"));
    stations.push_back(std::make_unique<Station>(broker_.Port(), base));
  }
  for (const auto& s : stations) {
    ASSERT_TRUE(WaitUntil([&] { return Holds(hub, s->Base() + "/relay/3", "OFF"); }, kStartMs)) << s->Base();
  }
  for (const auto& s : stations) ASSERT_TRUE(hub.Publish(s->Base() + "/relay/3/set", "ON"));
  for (const auto& s : stations) {
    EXPECT_TRUE(WaitUntil([&] { return Holds(hub, s->Base() + "/relay/3", "ON"); }, kStartMs)) << s->Base();
    // The state goes out as the byte is written; the board takes it in its own time.
    EXPECT_TRUE(WaitUntil([&] { return s->Board().LastRelayByte() == 0b000100; }, kWaitMs)) << s->Base();
    EXPECT_TRUE(s->JournalHas("relay 3 \"R3\" on (MQTT)")) << s->Base();
  }
  int on = 0;
  for (const auto& [topic, payload] : Retained("site/+/relay/3")) on += payload == "ON" ? 1 : 0;
  EXPECT_EQ(on, kStations);
}

}  // namespace
}  // namespace quibrano

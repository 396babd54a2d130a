// Topics, payloads and names of the MQTT bridge, without a broker.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "mqtttopics.h"

namespace quibrano::mqtt {
namespace {

using Command = RelayCommand;

// Trimming and case folding are the only leeway: outer blanks and CR LF fall away, but an inner
// blank, an extra letter, a digit, a boolean word or a trailing NUL byte gives no command.
TEST(MqttTopics, ParseCommandTakesTheThreeWordsInAnyCase) {
  // The payload is a std::string so that the case built with length 3 keeps its NUL; built from
  // the literal alone it would stop there and read as plain ON.
  const struct {
    std::string payload;
    std::optional<Command> command;
  } cases[] = {
      {"ON", Command::On},        {"on", Command::On},         {"oN", Command::On},
      {"OFF", Command::Off},      {"Off", Command::Off},       {"TOGGLE", Command::Toggle},
      {"toggle", Command::Toggle}, {" ToGgLe\r\n", Command::Toggle}, {"", std::nullopt},
      {"1", std::nullopt},        {"ONN", std::nullopt},       {"O N", std::nullopt},
      {"true", std::nullopt},     {std::string("ON\0", 3), std::nullopt}, {"\xc3\x96N", std::nullopt},
  };
  // The payload is printed in quotes so that blanks and line ends show in a failure message.
  for (const auto& c : cases) EXPECT_EQ(ParseCommand(c.payload), c.command) << '"' << c.payload << '"';
}

// The topic's relay number is one-based and the result zero-based, so relay/1/set gives 0 and
// relay/6/set gives 5; the base must be followed by its own slash, which b/xrelay lacks.
TEST(MqttTopics, RelayOfSetTopicTakesOnlyOneToSixUnderTheBase) {
  const struct {
    std::string topic;
    std::optional<int> relay;
  } cases[] = {
      {"b/x/relay/1/set", 0},          {"b/x/relay/6/set", 5},          {"b/x/relay/0/set", std::nullopt},
      {"b/x/relay/7/set", std::nullopt}, {"b/x/relay/12/set", std::nullopt}, {"b/x/relay/a/set", std::nullopt},
      {"b/x/relay/1", std::nullopt},   {"b/x/relay/1/setx", std::nullopt}, {"b/y/relay/1/set", std::nullopt},
      {"b/xrelay/1/set", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(RelayOfSetTopic("b/x", c.topic), c.relay) << c.topic;
}

// CleanBase drops outer slashes and turns the wildcards + and # into underscores; NodeOf also
// turns slashes, dots and each byte outside ASCII into underscores, so the two UTF-8 bytes of the
// umlaut in Küche give two.
TEST(MqttTopics, BaseAndNodeHoldOnlyWhatTopicsAndDiscoveryTake) {
  const struct {
    std::string given;
    std::string base;
    std::string node;
  } cases[] = {
      {"quibrano/kitchen", "quibrano/kitchen", "quibrano_kitchen"},
      {"/house/board/", "house/board", "house_board"},
      {"a/+/#", "a/_/_", "a____"},
      {"quibrano/pi.local", "quibrano/pi.local", "quibrano_pi_local"},
      {"Haus/Küche", "Haus/Küche", "Haus_K__che"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanBase(c.given), c.base) << c.given;
    EXPECT_EQ(NodeOf(CleanBase(c.given)), c.node) << c.given;
  }
  // DefaultBase puts quibrano/ before the host name, cleaned the same way, and uses localhost for
  // an empty name.
  EXPECT_EQ(DefaultBase("pi"), "quibrano/pi");
  EXPECT_EQ(DefaultBase("my host+1"), "quibrano/my_host_1");
  EXPECT_EQ(DefaultBase(""), "quibrano/localhost");
}

TEST(MqttTopics, DiscoveryNamesComeFromTrimmedCaptionsOrTheNumber) {
  // The settings file's bytes: Latin-1 as it is written, UTF-8 where a person
  // edited it so; both read as the window and the journal show them.
  Captions captions{{"  Pump ", "", "Light", "   ", "L\xc3\xbc" "fter", "K\xfc" "che"}, " Door ", ""};
  // Six relay captions and two input captions; blank ones fall back to Relay N and KN, and the
  // expected names show that the Latin-1 bytes and the UTF-8 bytes end as the same character. The
  // node q_b comes from the base q/b.
  const auto messages = DiscoveryMessages("hub", "q/b", captions);
  const char* names[] = {"Pump", "Relay 2", "Light", "Relay 4", "L\u00fcfter", "K\u00fcche", "Door", "K2"};
  const char* topics[] = {"hub/switch/q_b/relay1/config", "hub/switch/q_b/relay2/config",
                          "hub/switch/q_b/relay3/config", "hub/switch/q_b/relay4/config",
                          "hub/switch/q_b/relay5/config", "hub/switch/q_b/relay6/config",
                          "hub/binary_sensor/q_b/k1/config", "hub/binary_sensor/q_b/k2/config"};
  // The first eight messages are the relay switches and the inputs; of the six after them, index
  // 12 is checked, the runtime sensor of relay 5.
  ASSERT_EQ(messages.size(), 14u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(messages[i].topic, topics[i]);
    const QJsonObject config = QJsonDocument::fromJson(messages[i].payload).object();
    EXPECT_EQ(config["name"].toString(), QString::fromUtf8(names[i])) << topics[i];
  }
  // The time on today: a duration in seconds, named after the relay.
  const QJsonObject runtime = QJsonDocument::fromJson(messages[12].payload).object();
  EXPECT_EQ(messages[12].topic, "hub/sensor/q_b/relay5_runtime_today/config");
  EXPECT_EQ(runtime["name"].toString(), QString::fromUtf8("L\u00fcfter runtime today"));
  // The state topic is built from the base q/b and the one-based relay number, not from the node
  // name.
  EXPECT_EQ(runtime["state_topic"].toString(), "q/b/relay/5/runtime_today");
  EXPECT_EQ(runtime["device_class"].toString(), "duration");
  EXPECT_EQ(runtime["unit_of_measurement"].toString(), "s");
}

}  // namespace
}  // namespace quibrano::mqtt

/*
 * Builds and reads the MQTT bridge's topic strings and payloads with no connection involved: base
 * and node names are cleaned, relay commands and set topics are parsed, and the fourteen discovery
 * configurations are assembled as compact JSON. The unnamed-namespace helpers serve the public
 * functions, and DiscoveryMessages combines Device, Availability and Merge into each message. No
 * function keeps state, so each result depends only on its arguments.
 */
#include "mqtttopics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "filetext.h"

namespace quibrano::mqtt {
namespace {

// The blanks that Trim removes: space, tab, CR and LF, so a payload sent with a line end still
// parses.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII letters, digits, "_" and "-" only; DefaultBase also lets "." through, but NodeOf does not.
bool NodeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Only a is upper-cased, so b must already be upper case, as the literals in ParseCommand are;
// "toggle" against "TOGGLE" matches, while "ON" against "on" does not.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (x != b[i]) return false;
  }
  return true;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A switch or contact is usable only while the program is online and its
// board answers: a hub shows it unavailable when either is not so.
QJsonObject Availability(const std::string& base) {
  const QJsonObject program{{"topic", Q(base + "/status")},
                            {"payload_available", "online"},
                            {"payload_not_available", "offline"}};
  const QJsonObject adapter{{"topic", Q(base + "/adapter")},
                            {"payload_available", "connected"},
                            {"payload_not_available", "not connected"}};
  return QJsonObject{{"availability", QJsonArray{program, adapter}}, {"availability_mode", "all"}};
}

// Every discovery message carries this same object, so all fourteen entities share one identifier,
// the node.
QJsonObject Device(const std::string& base, const std::string& node) {
  return QJsonObject{{"identifiers", QJsonArray{Q(node)}},
                     {"name", Q("Quibrano " + base)},
                     {"model", "Six-relay board"},
                     {"sw_version", QUIBRANO_VERSION}};
}

// Keys already in into are overwritten by those of from; here it only adds the two availability
// keys to each config.
void Merge(QJsonObject& into, const QJsonObject& from) {
  for (auto it = from.begin(); it != from.end(); ++it) into.insert(it.key(), it.value());
}

}  // namespace

std::string DefaultBase(const std::string& hostName) {
  // An empty host name gives "quibrano/localhost"; "my host.lan" gives "quibrano/my_host.lan",
  // since dots are kept.
  std::string host = hostName.empty() ? std::string("localhost") : hostName;
  for (char& c : host) {
    if (!NodeChar(c) && c != '.') c = '_';
  }
  return "quibrano/" + host;
}

// Only the ends lose their slashes, so "/a/b+/" becomes "a/b_" and inner levels stay.
std::string CleanBase(std::string_view base) {
  while (!base.empty() && base.front() == '/') base.remove_prefix(1);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string clean(base);
  for (char& c : clean) {
    if (c == '+' || c == '#' || c == '\0') c = '_';
  }
  return clean;
}

std::string NodeOf(std::string_view base) {
  // "quibrano/my.host" becomes "quibrano_my_host": the slash and the dot both fall outside
  // NodeChar.
  std::string node(base);
  for (char& c : node) {
    if (!NodeChar(c)) c = '_';
  }
  return node;
}

// " on\r\n" trims to "on" and matches ON; "1" or "yes" yield nullopt.
std::optional<RelayCommand> ParseCommand(std::string_view payload) {
  const std::string_view word = Trim(payload);
  if (EqualsNoCase(word, "ON")) return RelayCommand::On;
  if (EqualsNoCase(word, "OFF")) return RelayCommand::Off;
  if (EqualsNoCase(word, "TOGGLE")) return RelayCommand::Toggle;
  return std::nullopt;
}

std::optional<int> RelayOfSetTopic(std::string_view base, std::string_view topic) {
  const std::string prefix = std::string(base) + "/relay/";
  if (!topic.starts_with(prefix)) return std::nullopt;
  topic.remove_prefix(prefix.size());
  // After the prefix exactly "N/set" must remain, so "10/set" (six characters) and "3/set/x" fail
  // here.
  if (topic.size() != 5 || !topic.ends_with("/set")) return std::nullopt;
  if (topic[0] < '1' || topic[0] > '6') return std::nullopt;
  // "3/set" gives relay 2; a digit outside 1..6 was refused just above.
  return topic[0] - '1';
}

std::string EntityName(std::string_view caption, const std::string& fallback) {
  const std::string_view name = Trim(caption);
  // A caption of only blanks counts as empty, so the fallback such as "Relay 3" is used.
  return name.empty() ? fallback : FileTextAsUtf8(name);
}

std::string RuntimeTopic(const std::string& base, int relay) {
  // Relay 0 gives "<base>/relay/1/runtime_today": topics number relays from 1.
  return base + "/relay/" + std::to_string(relay + 1) + "/runtime_today";
}

// Slots 0..5 hold the switches, 6..7 the two contacts, 8..13 the runtime sensors; with prefix "p"
// and base "quibrano/h" the first topic is "p/switch/quibrano_h/relay1/config".
std::array<Retained, 14> DiscoveryMessages(const std::string& prefix, const std::string& base,
                                           const Captions& captions) {
  const std::string node = NodeOf(base);
  std::array<Retained, 14> out;
  for (int r = 0; r < 6; ++r) {
    const std::string n = std::to_string(r + 1);
    QJsonObject config{{"name", Q(EntityName(captions.relays[static_cast<size_t>(r)], "Relay " + n))},
                       {"unique_id", Q(node + "_relay" + n)},
                       {"command_topic", Q(base + "/relay/" + n + "/set")},
                       {"state_topic", Q(base + "/relay/" + n)},
                       {"payload_on", "ON"},
                       {"payload_off", "OFF"},
                       {"state_on", "ON"},
                       {"state_off", "OFF"},
                       {"device", Device(base, node)}};
    Merge(config, Availability(base));
    out[static_cast<size_t>(r)] = {prefix + "/switch/" + node + "/relay" + n + "/config",
                                   QJsonDocument(config).toJson(QJsonDocument::Compact)};
  }
  // The contacts get no command topic, and their state payloads must be "closed" and "open" for
  // the hub to read them.
  for (int k = 0; k < 2; ++k) {
    const std::string id = k == 0 ? "k1" : "k2";
    const std::string& caption = k == 0 ? captions.k1 : captions.k2;
    QJsonObject config{{"name", Q(EntityName(caption, k == 0 ? "K1" : "K2"))},
                       {"unique_id", Q(node + "_" + id)},
                       {"state_topic", Q(base + "/input/" + id)},
                       {"payload_on", "closed"},
                       {"payload_off", "open"},
                       {"device", Device(base, node)}};
    Merge(config, Availability(base));
    out[static_cast<size_t>(6 + k)] = {prefix + "/binary_sensor/" + node + "/" + id + "/config",
                                       QJsonDocument(config).toJson(QJsonDocument::Compact)};
  }
  // Each sensor's name is the relay's entity name with " runtime today" appended, and its state
  // topic is the one RuntimeTopic gives.
  for (int r = 0; r < 6; ++r) {
    const std::string n = std::to_string(r + 1);
    QJsonObject config{
        {"name", Q(EntityName(captions.relays[static_cast<size_t>(r)], "Relay " + n) + " runtime today")},
        {"unique_id", Q(node + "_relay" + n + "_runtime_today")},
        {"state_topic", Q(RuntimeTopic(base, r))},
        {"device_class", "duration"},
        {"unit_of_measurement", "s"},
        {"state_class", "total_increasing"},
        {"device", Device(base, node)}};
    Merge(config, Availability(base));
    out[static_cast<size_t>(8 + r)] = {prefix + "/sensor/" + node + "/relay" + n + "_runtime_today/config",
                                       QJsonDocument(config).toJson(QJsonDocument::Compact)};
  }
  return out;
}

}  // namespace quibrano::mqtt

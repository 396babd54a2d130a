// The topics, payloads and discovery messages of the MQTT bridge, apart from
// the connection, so they can be checked without a broker.
#pragma once

#include <QByteArray>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "relaycommand.h"

namespace quibrano::mqtt {

// "quibrano/<host name>". The host name's characters that a topic or a
// discovery node cannot carry become "_".
std::string DefaultBase(const std::string& hostName);

// The base as used: leading and trailing "/" dropped; the wildcards "+" and
// "#", which no published topic may hold, become "_". Empty stays empty.
std::string CleanBase(std::string_view base);

// The discovery node of a base: "/" becomes "_", and so does every other
// character outside [A-Za-z0-9_-], which a hub's discovery topic does not take.
std::string NodeOf(std::string_view base);

// "ON", "OFF", "TOGGLE" in any case, surrounding blanks and line ends
// allowed; anything else is none.
std::optional<RelayCommand> ParseCommand(std::string_view payload);

// The relay 0..5 of "<base>/relay/N/set" with N from 1 to 6; none otherwise.
std::optional<int> RelayOfSetTopic(std::string_view base, std::string_view topic);

// A caption (the settings file's bytes) as an entity name: trimmed, decoded
// as every face decodes file text; fallback when blank.
std::string EntityName(std::string_view caption, const std::string& fallback);

struct Captions {
  std::array<std::string, 6> relays;
  std::string k1;
  std::string k2;
  bool operator==(const Captions&) const = default;
};

struct Retained {
  std::string topic;
  QByteArray payload;
};

// "<base>/relay/N/runtime_today" of relay 0..5: seconds on today.
std::string RuntimeTopic(const std::string& base, int relay);

// The fourteen discovery messages (six switches, two binary sensors, six
// sensors of the time on today) of a base under a discovery prefix;
// captions as the settings file holds them.
std::array<Retained, 14> DiscoveryMessages(const std::string& prefix, const std::string& base,
                                          const Captions& captions);

}  // namespace quibrano::mqtt

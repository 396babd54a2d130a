// quibrano.conf: the settings the program has beyond the configuration file
// and relf.ini. Absent file, absent key: the default, which is the program's
// behaviour without the file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sunrules.h"

namespace quibrano {

// Its name, in the working folder, and how much of it is read.
inline constexpr char kExtensionSettingsFile[] = "quibrano.conf";
inline constexpr size_t kMaxExtensionSettingsBytes = 1024 * 1024;

struct MqttSettings {
  std::string host;          // empty: MQTT off
  int port = 1883;
  std::string user;
  std::string password;
  std::string cafile;        // set: TLS with this CA file
  std::string base;          // empty: "quibrano/<host name>", filled in by the caller
  std::string discovery = "homeassistant";  // empty: no discovery
};

struct WebSettings {
  int port = 8080;                   // 0: the web page is off
  std::string listen = "127.0.0.1";  // read by ReadListenAddress; empty: every interface
  std::string cert;                  // both set: HTTPS with this certificate and key (PEM)
  std::string key;
  std::string tokenFile;             // set: scripts may send "Authorization: Bearer <its text>"
  // The viewer's secret, which reads and never changes anything: from
  // viewer_password, or viewer_password_file's first line (which wins when
  // both are given); empty: no viewer login.
  std::string viewerPassword;
  std::string viewerPasswordFile;
  std::string viewerTokenFile;       // set: a token that reads only, for dashboards
};

struct ExtensionSettings {
  // [remote] listen, read by ReadListenAddress; empty: every interface.
  std::string remoteListen;
  std::string journalFile = "quibrano-journal.log";  // [journal] file; empty: no file
  int journalMaxKib = 1024;  // [journal] max_kib: rotation size
  bool catchUpAtStart = false;  // [timers] catch_up_at_start
  bool restoreRelays = false;   // [relays] restore: Toggle relays as they last were
  // [link] device: the board's device for every COM port (an absolute
  // path, best a /dev/serial/by-id/ name); empty: the COM mapping.
  std::string linkDevice;
  MqttSettings mqtt;         // [mqtt]
  WebSettings web;           // [web]
  // [location] latitude, longitude in decimal degrees (north and east
  // positive); unset unless both are given and valid.
  std::optional<Place> location;
  std::string uiLanguage = "de";  // [ui] language: de, en or system (lower case)
};

struct ExtensionSettingsRead {
  ExtensionSettings settings;
  // One line per bad value or unknown key, naming the file's line and the
  // default used instead: "quibrano.conf:7: max_kib=abc is not a number; 1024 used".
  std::vector<std::string> warnings;
};

// Reads path; a missing file gives every default and no warning. INI lines:
// "[section]", "key = value" (blanks around both trimmed), and whole-line
// comments starting with "#" or ";" (a "#" inside a value is part of it, as
// passwords may hold one). An absent key keeps its default; an empty value
// is empty ("file=" turns the journal file off). Numbers are plain decimal,
// booleans true/false/yes/no/on/off/1/0. A bad value, an unknown key or
// section, a line over 64 KiB, and a file over 1 MiB (the rest is ignored)
// each give a warning and leave the default. A file that cannot be read or
// is no regular file gives every default and one warning.
ExtensionSettingsRead ReadExtensionSettings(const std::string& path);
// The same for settings held in memory, named name in warnings, whose
// first line is line firstLine of what holds them. A viewer_password_file
// is read as the file reader reads it.
ExtensionSettingsRead ReadExtensionSettingsText(std::string_view bytes, const std::string& name, size_t firstLine = 1);

// A secret kept in a file of its own: its first line, without the line
// end. Refused, with the reason in problem, when the file is missing, not a
// regular file, readable or writable by its group or by others (a secret
// anyone on the machine may read is no secret), empty, or over 4 KiB.
struct SecretRead {
  std::string secret;
  std::string problem;  // empty: secret holds the secret
};
SecretRead ReadSecretFile(const std::string& path);

}  // namespace quibrano

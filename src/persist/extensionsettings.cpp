/*
 * Turns a line-based text of [section] headers and key=value lines into ExtensionSettings, adding
 * a warning for each line it cannot use and putting that setting's default in its place.
 * ReadExtensionSettings and ReadExtensionSettingsText both hand their bytes to ReadLines.
 * ReadLines feeds each line to a Reader, then runs its two Finish steps, because a location needs
 * both coordinates and a viewer password file is read only once every line is known. The Reader
 * writes straight into the ExtensionSettingsRead it was given, so settings and warnings end up in
 * one result. ReadSecretFile reads the first line of a file that only its owner may read.
 */
#include "extensionsettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

#include "boundedread.h"
#include "listenaddress.h"

namespace quibrano {
namespace {

// Longer lines are skipped whole with a warning; the length is measured before trimming.
constexpr size_t kMaxLine = 64 * 1024;
constexpr size_t kEchoLength = 64;  // of a bad value, in a warning

// Strips spaces, tabs and the CR of a CR LF line end from both sides, so a line of only blanks
// becomes empty.
std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Keeps warnings short: a 100-byte value shows as its first 64 bytes plus "...", and a value of 64
// bytes or fewer shows as it is.
std::string Echo(std::string_view value) {
  if (value.size() <= kEchoLength) return std::string(value);
  return std::string(value.substr(0, kEchoLength)) + "...";
}

// Only A..Z are folded, so "YES" matches "yes", but every other byte must match exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Plain decimal digits with an optional "-", no locale, no blanks inside.
std::optional<long long> ParseDecimal(std::string_view text) {
  long long value = 0;
  const char* end = text.data() + text.size();
  // from_chars takes a leading '-' but not '+', so "+5" is rejected; ptr != end rejects trailing
  // text such as "5kB", and values arrive here already trimmed.
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Each word is tried without regard to case; anything else, the empty value included, gives
// nothing, and the caller then uses its fallback.
std::optional<bool> ParseBool(std::string_view text) {
  for (const char* yes : {"true", "yes", "on", "1"})
    if (EqualsIgnoringCase(text, yes)) return true;
  for (const char* no : {"false", "no", "off", "0"})
    if (EqualsIgnoringCase(text, no)) return false;
  return std::nullopt;
}

// Keeps the current section while lines arrive in order; a key given twice keeps its last value,
// since each line assigns again.
class Reader {
 public:
  Reader(std::string name, ExtensionSettingsRead& out, size_t firstLine)
      : name_(std::move(name)), out_(out), firstLine_(firstLine) {}

  void Line(size_t number, std::string_view raw) {
    line_ = number;
    // The early return leaves the current section unchanged.
    if (raw.size() > kMaxLine) return Warn("a line longer than " + std::to_string(kMaxLine) + " bytes; ignored");
    const std::string_view text = Trim(raw);
    // Comment marks count only at the start of a trimmed line; a '#' after a value stays part of
    // that value.
    if (text.empty() || text.front() == '#' || text.front() == ';') return;
    if (text.front() == '[') {
      // "[web" without its closing bracket warns and leaves the previous section in force.
      if (text.back() != ']') return Warn("\"" + Echo(text) + "\" is not a section header; ignored");
      // Blanks inside the brackets are trimmed, so "[ web ]" names the section web.
      section_ = std::string(Trim(text.substr(1, text.size() - 2)));
      knownSection_ = section_ == "remote" || section_ == "journal" || section_ == "timers" || section_ == "relays" ||
                      section_ == "mqtt" || section_ == "location" || section_ == "ui" || section_ == "link" ||
                      section_ == "web";
      // An unknown section warns once, here; the keys of a named unknown section then pass without
      // a warning.
      if (!knownSection_) Warn("unknown section [" + Echo(section_) + "]; its keys ignored");
      return;
    }
    // The first '=' splits the line, so "key=a=b" gives the value "a=b"; an empty value is kept as
    // empty.
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos)
      return Warn("\"" + Echo(text) + "\" is not a key=value line; ignored");
    const std::string_view key = Trim(text.substr(0, eq));
    const std::string_view value = Trim(text.substr(eq + 1));
    if (!knownSection_) {
      if (section_.empty()) Warn("key " + Echo(key) + " outside any section; ignored");
      return;
    }
    Key(key, value);
  }

  void Warn(const std::string& what) {
    out_.warnings.push_back(name_ + ":" + std::to_string(firstLine_ - 1 + line_) + ": " + what);
  }

 private:
  void Key(std::string_view key, std::string_view value) {
    ExtensionSettings& s = out_.settings;
    // Section and key names must match exactly in case, unlike boolean values.
    const auto is = [&](const char* section, const char* name) { return section_ == section && key == name; };
    if (is("remote", "listen")) {
      // Falls back to the default remoteListen; a problem that ReadListenAddress reports becomes a
      // warning naming the key and value.
      ListenAddress listen = ReadListenAddress(value, ExtensionSettings{}.remoteListen);
      s.remoteListen = std::move(listen.address);
      if (!listen.problem.empty()) Warn(std::string(key) + "=" + Echo(value) + " " + listen.problem);
    } else if (is("journal", "file")) {
      s.journalFile = value;
    } else if (is("journal", "max_kib")) {
      Number(key, value, 1, 1024 * 1024, ExtensionSettings{}.journalMaxKib, &s.journalMaxKib);
    } else if (is("timers", "catch_up_at_start")) {
      Boolean(key, value, ExtensionSettings{}.catchUpAtStart, &s.catchUpAtStart);
    } else if (is("relays", "restore")) {
      Boolean(key, value, ExtensionSettings{}.restoreRelays, &s.restoreRelays);
    } else if (is("location", "latitude") || is("location", "longitude")) {
      const bool latitude = key == "latitude";
      const double limit = latitude ? 90.0 : 180.0;
      double degrees = 0.0;
      // from_chars does not depend on the locale, so the decimal point is always '.'.
      const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), degrees);
      // The negated range test also rejects a parsed NaN, which fails every comparison; 91 for
      // latitude or 181 for longitude fails too.
      if (value.empty() || ec != std::errc() || ptr != value.data() + value.size() || !(degrees >= -limit && degrees <= limit)) {
        Warn(std::string(key) + "=" + Echo(value) + " is not decimal degrees from " + (latitude ? "-90 to 90" : "-180 to 180") +
             "; no location, programs keep their stored times");
        (latitude ? latitude_ : longitude_) = std::nullopt;
        // Stays set, so a later valid line for the same coordinate still gives no location.
        badLocation_ = true;
      } else {
        (latitude ? latitude_ : longitude_) = degrees;
      }
    } else if (is("ui", "language")) {
      std::string lower(value);
      // Folds ASCII only, so "EN" is stored as "en".
      for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      if (lower == "de" || lower == "en" || lower == "system") {
        s.uiLanguage = lower;
      } else {
        // The default is set first so that the warning names the value actually used.
        s.uiLanguage = ExtensionSettings{}.uiLanguage;
        Bad(key, value, "is not one of de, en, system", s.uiLanguage);
      }
    } else if (is("link", "device")) {
      // A relative name would depend on the folder the program runs in.
      if (value.empty() || value.front() == '/') {
        s.linkDevice = value;
      } else {
        // A relative path clears the device instead of keeping an earlier value.
        s.linkDevice.clear();
        Bad(key, value, "is not an absolute path", "the COM port mapping");
      }
    } else if (is("web", "port")) {
      // Port 0 is accepted here, while the mqtt port must be at least 1.
      Number(key, value, 0, 65535, WebSettings{}.port, &s.web.port);
    } else if (is("web", "listen")) {
      ListenAddress listen = ReadListenAddress(value, kLoopbackAddress);
      s.web.listen = std::move(listen.address);
      if (!listen.problem.empty()) Warn(std::string(key) + "=" + Echo(value) + " " + listen.problem);
    } else if (is("web", "cert")) {
      s.web.cert = value;
    } else if (is("web", "key")) {
      s.web.key = value;
    } else if (is("web", "token_file")) {
      s.web.tokenFile = value;
    } else if (is("web", "viewer_password")) {
      s.web.viewerPassword = value;
      // The line of each viewer key is recorded so that FinishViewer can warn at the right place.
      viewerPasswordLine_ = line_;
    } else if (is("web", "viewer_password_file")) {
      s.web.viewerPasswordFile = value;
      viewerFileLine_ = line_;
    } else if (is("web", "viewer_token_file")) {
      s.web.viewerTokenFile = value;
    } else if (is("mqtt", "host")) {
      s.mqtt.host = value;
    } else if (is("mqtt", "port")) {
      Number(key, value, 1, 65535, MqttSettings{}.port, &s.mqtt.port);
    } else if (is("mqtt", "user")) {
      s.mqtt.user = value;
    } else if (is("mqtt", "password")) {
      s.mqtt.password = value;
    } else if (is("mqtt", "cafile")) {
      s.mqtt.cafile = value;
    } else if (is("mqtt", "base")) {
      s.mqtt.base = value;
    } else if (is("mqtt", "discovery")) {
      s.mqtt.discovery = value;
    } else {
      Warn("unknown key " + Echo(key) + " in [" + section_ + "]; ignored");
    }
  }

  // An unrecognised word, for example "maybe" for restore, stores the fallback and warns with it.
  void Boolean(std::string_view key, std::string_view value, bool fallback, bool* out) {
    if (const auto b = ParseBool(value)) {
      *out = *b;
    } else {
      *out = fallback;
      Bad(key, value, "is not one of true, false, yes, no, on, off, 1, 0", fallback ? "true" : "false");
    }
  }

  void Bad(std::string_view key, std::string_view value, const std::string& why, const std::string& fallback) {
    Warn(std::string(key) + "=" + Echo(value) + " " + why + "; " + fallback + " used");
  }

  void Number(std::string_view key, std::string_view value, long long low, long long high, int fallback, int* target) {
    const auto n = ParseDecimal(value);
    // The number is range-checked as a long long before the cast, so 99999999999 gets the fallback
    // instead of wrapping.
    if (!n || *n < low || *n > high) {
      *target = fallback;
      Bad(key, value, !n ? "is not a number" : "is outside " + std::to_string(low) + ".." + std::to_string(high),
          std::to_string(fallback));
    } else {
      *target = static_cast<int>(*n);
    }
  }

  std::string name_;
  ExtensionSettingsRead& out_;
  size_t firstLine_;

 public:
  // viewer_password_file, when given, is read now and wins; a file anyone
  // else may read gives no viewer login at all rather than a secret that
  // is none.
  void FinishViewer() {
    WebSettings& web = out_.settings.web;
    // Nothing happens when no file key was seen or its value was empty; an inline viewer_password
    // then stands.
    if (viewerFileLine_ == 0 || web.viewerPasswordFile.empty()) return;
    // Warnings from here point at the viewer_password_file line.
    line_ = viewerFileLine_;
    if (viewerPasswordLine_ != 0) Warn("viewer_password and viewer_password_file both given; the file is used");
    const SecretRead read = ReadSecretFile(web.viewerPasswordFile);
    // The file's secret replaces any inline password even when the read fails; it is then empty,
    // which means no viewer login.
    web.viewerPassword = read.secret;
    if (!read.problem.empty()) Warn("viewer_password_file=" + Echo(web.viewerPasswordFile) + " " + read.problem + "; no viewer login");
  }

  // The place needs both coordinates.
  void FinishLocation() {
    // Any bad coordinate removes both the location and the needs-both warning, since its own line
    // already warned.
    if (latitude_ && longitude_ && !badLocation_) {
      out_.settings.location = Place{*latitude_, *longitude_};
    } else if ((latitude_ || longitude_) && !badLocation_) {
      // This warning has no line number because it concerns the section as a whole.
      out_.warnings.push_back(name_ + ": [location] needs both latitude and longitude; no location");
    }
  }

 private:
  std::optional<double> latitude_;
  std::optional<double> longitude_;
  bool badLocation_ = false;
  size_t viewerPasswordLine_ = 0;
  size_t viewerFileLine_ = 0;
  size_t line_ = 0;
  std::string section_;
  bool knownSection_ = false;
};

}  // namespace

namespace {

void ReadLines(std::string_view bytes, Reader& reader) {
  std::string_view rest = bytes;
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);  // a byte-order mark some editors add
  // Lines are split on LF only; Trim removes a CR before it, and a last line without LF is still
  // read. Empty input reads no lines but still runs both Finish steps.
  for (size_t number = 1; !rest.empty(); ++number) {
    const size_t lf = rest.find('\n');
    reader.Line(number, rest.substr(0, lf));
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  }
  reader.FinishLocation();
  reader.FinishViewer();
}

}  // namespace

ExtensionSettingsRead ReadExtensionSettingsText(std::string_view bytes, const std::string& name, size_t firstLine) {
  ExtensionSettingsRead out;
  Reader reader(name, out, firstLine);
  ReadLines(bytes, reader);
  return out;
}

ExtensionSettingsRead ReadExtensionSettings(const std::string& path) {
  ExtensionSettingsRead out;
  Reader reader(path, out, 1);
  const auto fileWarning = [&](const std::string& what) { out.warnings.push_back(path + ": " + what); };

  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    // A missing file is the normal case: it gives the defaults with no warning.
    if (errno != ENOENT) fileWarning(std::string("cannot be read (") + std::strerror(errno) + "); every default used");
    return out;
  }
  // A device or pipe is not even opened: it could be endless or never end.
  if (!S_ISREG(st.st_mode)) {
    fileWarning("is not a regular file; every default used");
    return out;
  }
  // O_NONBLOCK keeps the open from waiting on a pipe put in place after the stat; fstat then
  // checks the file that was actually opened.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // Once open has succeeded, EINVAL is reported both for a failed fstat and for a file that is
    // not regular.
    fileWarning(std::string("cannot be read (") + std::strerror(fd < 0 ? errno : EINVAL) + "); every default used");
    if (fd >= 0) close(fd);
    return out;
  }

  BoundedBytes read = ReadBounded(fd, kMaxExtensionSettingsBytes);
  close(fd);
  if (read.error != 0) {
    fileWarning(std::string("cannot be read (") + std::strerror(read.error) + "); every default used");
    // Nothing has been parsed yet, so every default is returned along with the warnings.
    return ExtensionSettingsRead{ExtensionSettings{}, std::move(out.warnings)};
  }
  const bool tooBig = read.larger;
  // The bound cuts mid-line: "a=1\nb=23" cut to "a=1\nb=2" keeps only "a=1\n", so no value is read
  // shortened.
  if (tooBig) KeepWholeLines(read.bytes);
  ReadLines(read.bytes, reader);
  if (tooBig) fileWarning("is larger than " + std::to_string(kMaxExtensionSettingsBytes) + " bytes; the rest is ignored");
  // st describes the opened file; 077 tests the group and other permission bits, so mode 0644
  // warns and 0600 does not.
  if (!out.settings.web.viewerPassword.empty() && out.settings.web.viewerPasswordFile.empty() && (st.st_mode & 077) != 0)
    fileWarning("holds viewer_password but others may read it; viewer_password_file keeps the secret to this user");
  return out;
}

SecretRead ReadSecretFile(const std::string& path) {
  constexpr size_t kMaxSecret = 4096;
  SecretRead out;
  // There is no stat before this open; O_NONBLOCK keeps a pipe from holding the open, and fstat
  // then rejects anything that is not a regular file.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    out.problem = std::string("cannot be read (") + std::strerror(errno) + ")";
    return out;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    out.problem = "is not a regular file";
    return out;
  }
  // The owner must be the effective user and no group or other bit may be set; if either check
  // fails there is no secret.
  if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    close(fd);
    char mode[8];
    // The permission and special bits as four octal digits, such as 0640.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    out.problem = st.st_uid != geteuid()
                      ? "belongs to another user; the program's user must own it (chmod 600)"
                      : std::string("may be read by others (mode ") + mode + "); chmod 600 it, so only the program's user reads it";
    return out;
  }
  BoundedBytes read = ReadBounded(fd, kMaxSecret);
  close(fd);
  if (read.error != 0) {
    out.problem = std::string("cannot be read (") + std::strerror(read.error) + ")";
    return out;
  }
  // Exactly 4096 bytes passes; a longer file gives a problem and no secret, never a truncated one.
  if (read.larger) {
    out.problem = "is larger than " + std::to_string(kMaxSecret) + " bytes";
    return out;
  }
  std::string_view line = read.bytes;
  // Only the first line counts, and a CR LF ending loses its CR: "abc\r\nxyz" gives "abc". No
  // other blanks are trimmed.
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // An empty first line gives a problem even when later lines hold text.
  if (line.empty()) {
    out.problem = "is empty";
    return out;
  }
  out.secret = std::string(line);
  return out;
}

}  // namespace quibrano

// The quibrano.conf reader on any bytes: every value it hands out is within
// its range, every warning names the file and a line of it, and the settings
// written back as a plain file read again the same, without a warning.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "extensionsettings.h"
#include "fuzzsupport.h"

namespace {

using namespace quibrano;
using fuzz::Check;

// Writes one key per field under its section, numbers in decimal and the boolean as "on" or "off";
// strings are written as they stand.
std::string Written(const ExtensionSettings& s) {
  return "[remote]\nlisten=" + s.remoteListen + "\n[journal]\nfile=" + s.journalFile +
         "\nmax_kib=" + std::to_string(s.journalMaxKib) + "\n[timers]\ncatch_up_at_start=" +
         (s.catchUpAtStart ? "on" : "off") + "\n[mqtt]\nhost=" + s.mqtt.host +
         "\nport=" + std::to_string(s.mqtt.port) + "\nuser=" + s.mqtt.user + "\npassword=" + s.mqtt.password +
         "\ncafile=" + s.mqtt.cafile + "\nbase=" + s.mqtt.base + "\ndiscovery=" + s.mqtt.discovery + "\n";
}

// Compares every field that Written puts out.
bool Same(const ExtensionSettings& a, const ExtensionSettings& b) {
  return a.remoteListen == b.remoteListen && a.journalFile == b.journalFile && a.journalMaxKib == b.journalMaxKib &&
         a.catchUpAtStart == b.catchUpAtStart && a.mqtt.host == b.mqtt.host && a.mqtt.port == b.mqtt.port &&
         a.mqtt.user == b.mqtt.user && a.mqtt.password == b.mqtt.password && a.mqtt.cafile == b.mqtt.cafile &&
         a.mqtt.base == b.mqtt.base && a.mqtt.discovery == b.mqtt.discovery;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // All files use the relative name "quibrano.conf", so running in the scratch folder keeps them
  // there.
  if (chdir(fuzz::ScratchFolder().c_str()) != 0) fuzz::Fail("chdir");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz::WriteWhole("quibrano.conf", bytes);
  const ExtensionSettingsRead first = ReadExtensionSettings("quibrano.conf");
  const ExtensionSettings& s = first.settings;
  Check(s.journalMaxKib >= 1 && s.journalMaxKib <= 1024 * 1024, "max_kib in range");
  Check(s.mqtt.port >= 1 && s.mqtt.port <= 65535, "port in range");
  // One more than the LF count, so "a\nb" has 2 lines and a trailing LF adds an empty last line.
  const size_t lines = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
  for (const std::string& w : first.warnings) {
    Check(w.rfind("quibrano.conf:", 0) == 0, "a warning names the file", w);
    // Offset 14 is just past "quibrano.conf:"; a digit there starts a line number, which stoul
    // reads up to the first non-digit.
    if (w.size() > 14 && w[14] >= '0' && w[14] <= '9') {
      const size_t line = std::stoul(w.substr(14));
      Check(line >= 1 && line <= lines, "a warning names a line of the file", w);
    }
  }

  // Writes back the settings the first read produced, for a second read to be compared against
  // them.
  fuzz::WriteWhole("quibrano.conf", Written(s));
  const ExtensionSettingsRead second = ReadExtensionSettings("quibrano.conf");
  Check(second.warnings.empty(), "settings written back read without a warning",
        second.warnings.empty() ? "" : second.warnings.front());
  Check(Same(second.settings, s), "settings written back read the same");
  return 0;
}

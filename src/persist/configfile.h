// The configuration file: 314 lines, one number each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fileerror.h"
#include "fileviews.h"
#include "store.h"

namespace quibrano {

// Reads ConfigName into the store (defaults when it cannot be opened),
// selects the port item and refreshes the editor. A malformed value stops the
// read with "Ungültige numerische Eingabe" and no refresh, and so does a value
// longer than 64 KiB; more than 32 MiB before the last value gives
// "E/A-Fehler 27". Only a regular file or a pipe is read; a pipe's data is
// awaited for at most 20 s in all ("E/A-Fehler 110" after that). A file not
// read whole is kept as "<name>.bak" by the first save over it.
// The companion "<name>.rules" is read after the values (also when the
// defaults are loaded): its rules replace the store's, none when it is
// missing; its problems, each with file and line, go to *warnings.
[[nodiscard]] FileResult LoadConfig(Store& store, ConfigView& view, std::vector<std::string>* warnings = nullptr);
// Writes the store's rules to the companion first (see SaveRules), then the
// store to ConfigName; the old file is replaced only when the new
// one is complete, and never when the user may not write it. *note, when
// given, receives a line for standard error when a backup was kept.
[[nodiscard]] FileResult SaveConfig(const Store& store, std::string* note = nullptr);

// The configuration's 314 lines as a save writes them, CR LF each.
std::string ConfigText(const Store& store);
// Reads a configuration held in memory with a load's rules into the
// store's port number and tables (rules, place and name untouched). A value
// that is no number stops the read: error says so, line is its line (from
// 1) and value its text. values counts the values read; fewer than 314
// leave the rest as a load of a short file does (0).
struct ConfigTextRead {
  FileResult error;
  size_t line = 0;
  std::string value;
  size_t values = 0;
};
ConfigTextRead ReadConfigText(std::string_view text, Store& store);
inline constexpr size_t kConfigurationLines = 314;

// " 6.04166666666667E-0001": 23 characters, 15 significant digits, "." always.
std::string RealText(double value);
std::string IntegerText(int32_t value);

}  // namespace quibrano

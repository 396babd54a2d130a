// The settings file "relf.ini": 12 lines in the current directory.
#pragma once

#include <cstddef>
#include <string>

#include "fileerror.h"
#include "fileviews.h"
#include "store.h"

namespace quibrano {

// The reader's bounds: the first kMaxSettingsBytes of the file are read, and
// every line keeps at most its first kMaxSettingsLine bytes. A file beyond
// them (or one that fails to read) is kept as "relf.ini.bak" by the next write.
constexpr size_t kMaxSettingsBytes = 1024 * 1024;
constexpr size_t kMaxSettingsLine = 64 * 1024;
inline constexpr char kSettingsFile[] = "relf.ini";

// A file that is missing, unreadable or not a regular file (a device, a
// pipe) reads as twelve empty lines.
void ReadSettings(Store& store, SettingsView& view);
// Strips ConfigName to its bare name (after the last "\"), then writes. The
// port and password written are the store's: what the remote access dialog
// accepted or the start-up read, never unconfirmed text. *note, when given,
// receives a line for standard error when a backup was kept.
[[nodiscard]] FileResult WriteSettings(Store& store, const SettingsView& view, std::string* note = nullptr);
// What WriteSettings writes (its name stripped in the store as well).
std::string SettingsText(Store& store, const SettingsView& view);

}  // namespace quibrano

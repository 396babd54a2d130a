// The relays' history in the working folder: a small text file replaced
// whole by the atomic replacement,
//
//   quibrano relay history 1
//   total 3 7200000 timer-program=4 web=1
//   day 2027-01-15 3 3600000 timer-program=2
//
// a line per relay with anything counted: its number, the milliseconds on
// and the switches by cause. A file that does not read whole is kept as
// "<name>.bak" by the next write.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "fileerror.h"
#include "historyvalues.h"

namespace quibrano {

constexpr const char* kHistoryFile = "quibrano-relays.history";
// Larger than any file of kHistoryDays days with every cause counted.
constexpr size_t kMaxHistoryBytes = 1024 * 1024;

std::string HistoryText(const History& history);
// nullopt with why set for anything that is not such a file.
std::optional<History> ParseHistory(std::string_view text, std::string* why = nullptr);

struct HistoryRead {
  History history;      // empty when the file is missing or damaged
  std::string problem;  // why a file that is there was not used; empty otherwise
};
HistoryRead ReadHistory(const std::string& path);

[[nodiscard]] FileResult WriteHistory(const std::string& path, const History& history);

}  // namespace quibrano

// The configuration's companion rules file, "<configuration>.rules" (INI):
// sun-following program times and holidays.
//
//   [relay 2 program 1]
//   start = sunset -00:30
//   start_not_before = 17:00:00
//   start_not_after = 22:00:00
//   end = sunrise +00:15
//   twilight = civil
//   [holidays]
//   2026-12-24..2027-01-06 = 1 2 3
//   2026-12-31 = 4
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fileerror.h"
#include "store.h"
#include "sunrules.h"

namespace quibrano {

std::string RulesFileName(const std::string& configName);

struct RulesRead {
  SunRules rules;
  bool found = false;  // the file exists
  // "quibrano.dat.rules:4: start=sunset 30 is not sunrise or sunset with
  // +hh:mm or -hh:mm; relay 2 program 1 keeps its stored times"
  std::vector<std::string> warnings;
};

// Reads the companion of a configuration. A program with a bad key or
// value, or one that follows the sun while no place is known, is left out
// with a warning (it keeps its stored times); a bad holiday line is left
// out. A file not read cleanly is kept as "<name>.bak" by the next save
// over it. Lines are bounded to 64 KiB, the file to 1 MiB.
RulesRead ReadRulesFile(const std::string& path, bool placeKnown);
// The same for rules held in memory, named name in warnings, whose first
// line is line firstLine of what holds them; found is true.
RulesRead ReadRulesText(std::string_view bytes, const std::string& name, bool placeKnown, size_t firstLine = 1);

// The file's text for the rules, in a fixed order.
std::string RulesText(const SunRules& rules);

// Writes the store's rules beside ConfigName with the configuration's
// replacement and protections. Without rules and without an existing
// companion nothing is written, so such a configuration is saved exactly
// as without this feature.
[[nodiscard]] FileResult SaveRules(const Tables& store, std::string* note = nullptr);

}  // namespace quibrano

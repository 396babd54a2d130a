// The place kept in quibrano.conf's [location], written from the program:
// only that section's latitude and longitude lines change; every other
// line, comment and blank stays byte for byte, so a file a person keeps by
// hand stays theirs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fileerror.h"
#include "sunrules.h"

namespace quibrano {

// text with [location] holding place (nullopt: no latitude and longitude
// left in it). The keys go right after the first [location] header, and
// every latitude and longitude line of any [location] section goes; without
// such a section one is added at the end. Lines end as the file's first
// line does. Degrees are written without the locale, and read back as the
// same doubles.
std::string WithLocation(std::string_view text, const std::optional<Place>& place);

// Reads path (a missing file is empty), rewrites its [location] and
// replaces the file whole, as the other files are (a new file as the umask
// allows, an existing one keeps its mode). On failure the file is as it
// was and the error says why, for a person.
[[nodiscard]] FileResult WriteLocation(const std::string& path, const std::optional<Place>& place);

}  // namespace quibrano

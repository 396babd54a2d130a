#include "locationsection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "boundedread.h"
#include "extensionsettings.h"
#include "replacefile.h"

namespace quibrano {
namespace {

// A section past what the reader takes in would not be read.
constexpr size_t kMaxBytes = kMaxExtensionSettingsBytes;

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Shortest text that reads back as the same double: "52.52", "-0.1275".
std::string Degrees(double value) {
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// A line as the settings reader sees it: a section header's name, or a key.
struct LineKind {
  std::optional<std::string> section;
  std::string key;
};

LineKind Classify(std::string_view line) {
  const std::string_view text = Trim(line);
  if (text.empty() || text.front() == '#' || text.front() == ';') return {};
  if (text.front() == '[') {
    if (text.back() != ']') return {};
    return {std::string(Trim(text.substr(1, text.size() - 2))), {}};
  }
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) return {};
  return {std::nullopt, std::string(Trim(text.substr(0, eq)))};
}

std::string ErrorText(const FileError& error) {
  // "E/A-Fehler 28": the number is the errno, 105 a refusal before writing.
  const std::string_view text = error.text;
  const size_t space = text.rfind(' ');
  int code = 0;
  if (space != std::string_view::npos)
    std::from_chars(text.data() + space + 1, text.data() + text.size(), code);
  if (code == kCannotCreate) return "it may not be written or created here (" + error.text + ")";
  if (code > 0) return std::string(std::strerror(code)) + " (" + error.text + ")";
  return error.text;
}

}  // namespace

std::string WithLocation(std::string_view text, const std::optional<Place>& place) {
  const size_t firstLf = text.find('\n');
  const std::string eol = firstLf != std::string_view::npos && firstLf > 0 && text[firstLf - 1] == '\r' ? "\r\n" : "\n";
  const std::string keys =
      place ? "latitude = " + Degrees(place->latitude) + eol + "longitude = " + Degrees(place->longitude) + eol : "";

  std::string out;
  out.reserve(text.size() + keys.size() + 32);
  bool inLocation = false;
  bool placed = false;
  std::string_view rest = text;
  for (bool first = true; !rest.empty(); first = false) {
    const size_t lf = rest.find('\n');
    const std::string_view line = lf == std::string_view::npos ? rest : rest.substr(0, lf + 1);
    rest.remove_prefix(line.size());
    std::string_view content = line;
    if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
    if (first && content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
    const LineKind kind = Classify(content);
    if (kind.section) inLocation = *kind.section == "location";
    if (inLocation && !kind.section && (kind.key == "latitude" || kind.key == "longitude")) continue;
    out += line;
    if (kind.section && inLocation && !placed) {
      if (line.back() != '\n') out += eol;
      out += keys;
      placed = true;
    }
  }
  if (!placed && place) {
    if (!out.empty() && out.back() != '\n') out += eol;
    if (!out.empty()) out += eol;
    out += "[location]" + eol + keys;
  }
  return out;
}

FileResult WriteLocation(const std::string& path, const std::optional<Place>& place) {
  const auto failed = [&path](const std::string& why) { return FileError{path + " not written: " + why}; };
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) return failed(std::string("it cannot be read (") + std::strerror(errno) + ")");
  if (fd >= 0) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return failed("it is not a regular file");
    }
    BoundedBytes read = ReadBounded(fd, kMaxBytes);
    close(fd);
    if (read.error != 0) return failed(std::string("it cannot be read (") + std::strerror(read.error) + ")");
    if (read.larger) return failed("it is larger than " + std::to_string(kMaxBytes) + " bytes");
    text = std::move(read.bytes);
  }
  const std::string now = WithLocation(text, place);
  if (now.size() > kMaxBytes)
    return failed("it would be larger than " + std::to_string(kMaxBytes) + " bytes, and the rest would not be read");
  if (now == text) return std::nullopt;
  if (const FileResult replaced = ReplaceFile(path, now, FileAccess::Shared)) return failed(ErrorText(*replaced));
  return std::nullopt;
}

}  // namespace quibrano

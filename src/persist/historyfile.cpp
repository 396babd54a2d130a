#include "historyfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>

#include "boundedread.h"
#include "datetime.h"
#include "replacefile.h"

namespace quibrano {
namespace {

constexpr std::string_view kHeader = "quibrano relay history 1";

// "timer-program": the cause's name with no blank in it.
std::string CauseKey(int kind) {
  std::string key = CauseName(static_cast<CauseKind>(kind));
  for (char& c : key)
    if (c == ' ') c = '-';
  return key;
}

std::string Number(uint64_t n) {
  char digits[24];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

std::string CountText(int relay, const RelayCount& count) {
  std::string line = Number(static_cast<uint64_t>(relay + 1)) + " " + Number(static_cast<uint64_t>(count.onMs));
  for (int k = 0; k < kCauseKinds; ++k)
    if (count.switches[static_cast<size_t>(k)] != 0)
      line += " " + CauseKey(k) + "=" + Number(count.switches[static_cast<size_t>(k)]);
  return line + "\n";
}

template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && end == text.data() + text.size();
}

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    const size_t end = line.find(' ', i);
    const size_t stop = end == std::string_view::npos ? line.size() : end;
    if (stop > i) words.push_back(line.substr(i, stop - i));
    i = stop + 1;
  }
  return words;
}

// "3 3600000 timer-program=2": the relay index and its count.
bool ParseCount(const std::vector<std::string_view>& words, size_t first, int& relay, RelayCount& count) {
  if (words.size() < first + 2) return false;
  if (!ParseNumber(words[first], relay) || relay < 1 || relay > kRelays) return false;
  --relay;
  if (!ParseNumber(words[first + 1], count.onMs) || count.onMs < 0) return false;
  for (size_t i = first + 2; i < words.size(); ++i) {
    const size_t eq = words[i].find('=');
    if (eq == std::string_view::npos) return false;
    int kind = 0;
    while (kind < kCauseKinds && CauseKey(kind) != words[i].substr(0, eq)) ++kind;
    if (kind == kCauseKinds || !ParseNumber(words[i].substr(eq + 1), count.switches[static_cast<size_t>(kind)]))
      return false;
  }
  return true;
}

std::optional<int64_t> DayOf(std::string_view text) {
  int y = 0, m = 0, d = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !ParseNumber(text.substr(0, 4), y) ||
      !ParseNumber(text.substr(5, 2), m) || !ParseNumber(text.substr(8, 2), d))
    return std::nullopt;
  const int64_t day = DaysFromCivil({y, m, d});
  const CivilDate back = CivilFromDays(day);
  if (back.year != y || back.month != m || back.day != d) return std::nullopt;
  return day;
}

std::string DayText(int64_t day) {
  const CivilDate d = CivilFromDays(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
  return text;
}

}  // namespace

std::string HistoryText(const History& history) {
  std::string text(kHeader);
  text += "\n";
  for (int r = 0; r < kRelays; ++r)
    if (!history.totals[static_cast<size_t>(r)].Empty()) text += "total " + CountText(r, history.totals[static_cast<size_t>(r)]);
  for (const HistoryDay& day : history.days)
    for (int r = 0; r < kRelays; ++r)
      if (!day.relays[static_cast<size_t>(r)].Empty())
        text += "day " + DayText(day.day) + " " + CountText(r, day.relays[static_cast<size_t>(r)]);
  return text;
}

std::optional<History> ParseHistory(std::string_view text, std::string* why) {
  const auto fail = [why](size_t line, const char* what) -> std::optional<History> {
    if (why) *why = "line " + std::to_string(line) + ": " + what;
    return std::nullopt;
  };
  History history;
  size_t number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return fail(number + 1, "the last line is cut short");
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    ++number;
    if (number == 1) {
      if (line != kHeader) return fail(1, "this is no relay history");
      continue;
    }
    const std::vector<std::string_view> words = Words(line);
    int relay = 0;
    RelayCount count;
    if (!words.empty() && words[0] == "total") {
      if (!ParseCount(words, 1, relay, count)) return fail(number, "not a relay's count");
      history.totals[static_cast<size_t>(relay)] = count;
    } else if (words.size() > 1 && words[0] == "day") {
      const std::optional<int64_t> day = DayOf(words[1]);
      if (!day || !ParseCount(words, 2, relay, count)) return fail(number, "not a day's count");
      if (!history.days.empty() && history.days.back().day > *day) return fail(number, "the days are out of order");
      if (history.days.empty() || history.days.back().day != *day) history.days.push_back({*day, {}});
      history.days.back().relays[static_cast<size_t>(relay)] = count;
    } else {
      return fail(number, "not a line of a relay history");
    }
  }
  if (number == 0) return fail(1, "the file is empty");
  return history;
}

HistoryRead ReadHistory(const std::string& path) {
  HistoryRead read;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) read.problem = path + " cannot be read (" + std::strerror(errno) + "); the history starts afresh";
    return read;
  }
  const BoundedBytes bytes = ReadBounded(fd, kMaxHistoryBytes);
  std::string why;
  std::optional<History> history;
  if (bytes.error != 0)
    why = std::strerror(bytes.error);
  else if (bytes.larger)
    why = "larger than " + std::to_string(kMaxHistoryBytes / 1024) + " KiB";
  else
    history = ParseHistory(bytes.bytes, &why);
  if (history) {
    read.history = std::move(*history);
  } else {
    // The next write keeps what is there as .bak.
    MarkForBackup(fd);
    read.problem = path + " is damaged (" + why + "); it is kept as " + path + ".bak and the history starts afresh";
  }
  close(fd);
  return read;
}

FileResult WriteHistory(const std::string& path, const History& history) {
  return ReplaceFile(path, HistoryText(history), FileAccess::Shared);
}

}  // namespace quibrano

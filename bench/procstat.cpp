/*
 * Measures what a process costs from Linux /proc. Each public reader loads file text and passes it
 * to a parser that works on strings alone, so the parsers can be tested without a process. Parsers
 * return nothing for a missing or malformed field. The per-thread readers walk /proc/PID/task and
 * sum over the thread directories they can read, skipping threads that have gone.
 */
#include "procstat.h"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>

namespace quibrano::bench {
namespace {

std::optional<std::string> ReadAll(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::string ProcFile(pid_t pid, const char* name) { return "/proc/" + std::to_string(pid) + "/" + name; }

}  // namespace

std::optional<double> CpuSecondsFromStat(const std::string& stat, long ticksPerSecond) {
  // The command name may hold blanks and parentheses; the fields start after
  // the last ')'. utime and stime are fields 14 and 15, the 12th and 13th
  // after it.
  const size_t close = stat.rfind(')');
  // Also gives nothing when ticksPerSecond is 0 or negative, which rules out division by zero.
  if (close == std::string::npos || ticksPerSecond <= 0) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  int64_t utime = -1, stime = -1;
  // Stops after 13 fields or when the text runs out; fields that are missing stay -1, and then
  // nothing is returned.
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    const bool number = ec == std::errc{} && ptr == field.data() + field.size();
    if (i == 12) utime = number ? value : -1;
    if (i == 13) stime = number ? value : -1;
  }
  if (utime < 0 || stime < 0) return std::nullopt;
  // Example: utime 150 plus stime 50 at 100 ticks per second gives 2.0 s.
  return static_cast<double>(utime + stime) / static_cast<double>(ticksPerSecond);
}

std::optional<double> MegabytesFromStatus(const std::string& status, const std::string& field) {
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    // The name must start the line and be followed by a colon, so "VmRSS" does not match
    // "VmRSSx:".
    if (line.rfind(field + ":", 0) != 0) continue;
    std::istringstream words(line.substr(field.size() + 1));
    std::string number, unit;
    words >> number >> unit;
    int64_t kb = 0;
    const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), kb);
    // Only a kB unit is accepted: "VmRSS:   2048 kB" gives 2.0 MB.
    if (ec != std::errc{} || ptr != number.data() + number.size() || unit != "kB") return std::nullopt;
    return static_cast<double>(kb) / 1024.0;
  }
  return std::nullopt;
}

std::optional<int64_t> VoluntarySwitchesFromStatus(const std::string& status) {
  static const std::string kField = "voluntary_ctxt_switches:";
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(kField, 0) != 0) continue;
    std::istringstream words(line.substr(kField.size()));
    std::string number;
    words >> number;
    int64_t count = 0;
    const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), count);
    // The first matching line decides: a malformed value returns nothing without looking further.
    if (ec != std::errc{} || ptr != number.data() + number.size() || number.empty()) return std::nullopt;
    return count;
  }
  return std::nullopt;
}

std::optional<double> CpuSeconds(pid_t pid) {
  const auto stat = ReadAll(ProcFile(pid, "stat"));
  if (!stat) return std::nullopt;
  // If sysconf fails it returns -1, and the parser then returns nothing.
  return CpuSecondsFromStat(*stat, sysconf(_SC_CLK_TCK));
}

std::optional<double> ThreadsCpuSeconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return std::nullopt;
  int64_t ns = 0;
  bool any = false;
  while (const dirent* entry = readdir(dir)) {
    // Skips "." and "..", which are not threads.
    if (entry->d_name[0] == '.') continue;
    // The first field of schedstat: time on a CPU in nanoseconds.
    std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
    int64_t onCpu = 0;
    // A thread that ended after readdir has no readable file and adds nothing.
    if (in >> onCpu) {
      ns += onCpu;
      any = true;
    }
  }
  closedir(dir);
  // Returning nothing when no thread could be read keeps that case apart from a real 0 s.
  if (!any) return std::nullopt;
  return static_cast<double>(ns) / 1e9;
}

std::optional<double> StatusMegabytes(pid_t pid, const std::string& field) {
  const auto status = ReadAll(ProcFile(pid, "status"));
  if (!status) return std::nullopt;
  return MegabytesFromStatus(*status, field);
}

std::optional<int64_t> VoluntarySwitches(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return std::nullopt;
  int64_t sum = 0;
  bool any = false;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const auto status = ReadAll(tasks + "/" + entry->d_name + "/status");
    const auto count = status ? VoluntarySwitchesFromStatus(*status) : std::nullopt;
    if (!count) continue;
    sum += *count;
    any = true;
  }
  closedir(dir);
  if (!any) return std::nullopt;
  return sum;
}

}  // namespace quibrano::bench

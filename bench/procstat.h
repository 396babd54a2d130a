// What a running process costs, from /proc.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace quibrano::bench {

// User plus system CPU time in seconds, from /proc/PID/stat.
std::optional<double> CpuSeconds(pid_t pid);
// The same from the scheduler's account of every thread (nanoseconds, not
// clock ticks): for a process that runs very little. Threads that ended
// between two readings are not in the second one.
std::optional<double> ThreadsCpuSeconds(pid_t pid);
// A "Name:  N kB" field of /proc/PID/status in MB (VmRSS, VmHWM).
std::optional<double> StatusMegabytes(pid_t pid, const std::string& field);
// How often the process gave up the CPU to wait (for a timer, a descriptor):
// voluntary_ctxt_switches summed over every thread, its wake-ups. Threads that
// ended between two readings are not in the second one.
std::optional<int64_t> VoluntarySwitches(pid_t pid);

// The parsers on their own, for tests: the text of /proc/PID/stat and the
// clock ticks per second; the text of /proc/PID/status.
std::optional<double> CpuSecondsFromStat(const std::string& stat, long ticksPerSecond);
std::optional<double> MegabytesFromStatus(const std::string& status, const std::string& field);
std::optional<int64_t> VoluntarySwitchesFromStatus(const std::string& status);

}  // namespace quibrano::bench

#include "historykeeper.h"

#include <algorithm>
#include <utility>

#include "historyfile.h"

namespace quibrano {

HistoryKeeper::HistoryKeeper(std::string path) : path_(std::move(path)) {}

std::string HistoryKeeper::Start(uint8_t relaysOn, int64_t localDay, int64_t monotonicMs) {
  HistoryRead read = ReadHistory(path_);
  history_ = std::move(read.history);
  on_ = relaysOn & 0x3F;
  countedTo_ = writtenAt_ = monotonicMs;
  countedDay_ = localDay;
  dirty_ = false;
  // Older days go; a day from a clock that was once far ahead stays until
  // it is old too.
  std::erase_if(history_.days, [localDay](const HistoryDay& d) { return d.day <= localDay - kHistoryDays; });
  return read.problem;
}

RelayCount& HistoryKeeper::Day(int relay, int64_t localDay) {
  auto it = std::lower_bound(history_.days.begin(), history_.days.end(), localDay,
                             [](const HistoryDay& d, int64_t day) { return d.day < day; });
  if (it == history_.days.end() || it->day != localDay) {
    it = history_.days.insert(it, HistoryDay{localDay, {}});
    std::erase_if(history_.days, [localDay](const HistoryDay& d) { return d.day <= localDay - kHistoryDays; });
    it = std::lower_bound(history_.days.begin(), history_.days.end(), localDay,
                          [](const HistoryDay& d, int64_t day) { return d.day < day; });
  }
  return it->relays[static_cast<size_t>(relay)];
}

int64_t HistoryKeeper::OnMs(int relay, int64_t localDay) const {
  if (relay < 0 || relay >= kRelays) return 0;
  const auto it = std::lower_bound(history_.days.begin(), history_.days.end(), localDay,
                                   [](const HistoryDay& d, int64_t day) { return d.day < day; });
  return it != history_.days.end() && it->day == localDay ? it->relays[static_cast<size_t>(relay)].onMs : 0;
}

void HistoryKeeper::CountOn(int64_t localDay, int64_t monotonicMs) {
  const int64_t passed = std::max<int64_t>(0, monotonicMs - countedTo_);
  countedTo_ = std::max(countedTo_, monotonicMs);
  // The time since the last count belongs to the day it was counted on:
  // the second that ends at midnight is the old day's.
  const int64_t day = countedDay_;
  countedDay_ = localDay;
  if (passed == 0 || on_ == 0) return;
  for (int r = 0; r < kRelays; ++r) {
    if (((on_ >> r) & 1u) == 0) continue;
    Day(r, day).onMs += passed;
    history_.totals[static_cast<size_t>(r)].onMs += passed;
  }
  dirty_ = true;
}

void HistoryKeeper::Changed(const RelayChange& change, int64_t localDay, int64_t monotonicMs) {
  if (change.relay < 0 || change.relay >= kRelays) return;
  // The time before belongs to the state before.
  CountOn(localDay, monotonicMs);
  const auto bit = static_cast<uint8_t>(1u << change.relay);
  on_ = static_cast<uint8_t>(change.on ? on_ | bit : on_ & ~bit);
  const auto kind = static_cast<size_t>(change.cause.kind);
  ++Day(change.relay, localDay).switches[kind];
  ++history_.totals[static_cast<size_t>(change.relay)].switches[kind];
  dirty_ = true;
}

std::string HistoryKeeper::Tick(int64_t localDay, int64_t monotonicMs) {
  CountOn(localDay, monotonicMs);
  if (!dirty_ || monotonicMs - writtenAt_ < kWriteEveryMs) return {};
  return Write(monotonicMs);
}

std::string HistoryKeeper::Stop(int64_t localDay, int64_t monotonicMs) {
  CountOn(localDay, monotonicMs);
  return dirty_ ? Write(monotonicMs) : std::string();
}

std::string HistoryKeeper::Write(int64_t monotonicMs) {
  // Taken as written even when it fails: the next try is a minute later,
  // not every second.
  writtenAt_ = monotonicMs;
  const FileResult failed = WriteHistory(path_, history_);
  dirty_ = failed.has_value();
  std::string problem = failed ? path_ + " not written: " + failed->text + "; the history of the last minute is not kept yet"
                               : std::string();
  if (problem == problem_) return {};
  problem_ = problem;
  return problem;
}

}  // namespace quibrano

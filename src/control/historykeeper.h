// Keeps the relays' history: per relay and local day the real time on and
// the switches with their causes. Time on is counted on the monotonic
// clock, so a jump of the wall clock or a daylight-saving day counts the
// seconds that really passed. The file is written at most once a minute
// and at the stop: a power cut or a kill loses at most the last minute, and
// nothing is ever counted twice (the file holds counts, not moments).
#pragma once

#include <cstdint>
#include <string>

#include "historyvalues.h"
#include "relaycause.h"

namespace quibrano {

class HistoryKeeper {
 public:
  static constexpr int64_t kWriteEveryMs = 60'000;

  explicit HistoryKeeper(std::string path);

  // Reads the file; relaysOn (bits 0..5) are on now. Returns what the
  // journal should say about the file, empty when nothing.
  std::string Start(uint8_t relaysOn, int64_t localDay, int64_t monotonicMs);
  void Changed(const RelayChange& change, int64_t localDay, int64_t monotonicMs);
  // Once a second: the time on is counted, and the file is written when a
  // minute has passed since the last write and something changed. Returns
  // a failure to write, once until it changes.
  std::string Tick(int64_t localDay, int64_t monotonicMs);
  // At the stop: counted and written.
  std::string Stop(int64_t localDay, int64_t monotonicMs);

  // As counted up to the last tick or change.
  const History& Counted() const { return history_; }
  // A relay's time on during a local day, as counted so far.
  int64_t OnMs(int relay, int64_t localDay) const;

 private:
  void CountOn(int64_t localDay, int64_t monotonicMs);
  RelayCount& Day(int relay, int64_t localDay);
  std::string Write(int64_t monotonicMs);

  std::string path_;
  History history_;
  uint8_t on_ = 0;
  int64_t countedTo_ = 0;  // monotonic ms up to which time on is counted
  int64_t countedDay_ = 0; // the local day of that count
  int64_t writtenAt_ = 0;
  bool dirty_ = false;
  std::string problem_;  // the last failure to write, told once
};

}  // namespace quibrano

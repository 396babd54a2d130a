// What every face paints, built from the store and what the leaves
// reported: each relay with its caption, mode, state and what holds it, the
// programs' times of the day, the inputs, the link, the remote server and
// the time of the last tick.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "clock.h"
#include "relaycause.h"
#include "snapshot.h"
#include "store.h"

namespace quibrano {

// What the leaves and the run reported, as the snapshot shows it; the
// controller keeps it current.
struct Reported {
  std::array<std::string, 8> captions{};  // byte for byte as the settings file gave them
  bool remoteSwitch = false;
  bool listening = false;
  uint16_t listeningPort = 0;
  int clients = 0;
  int dropWaiting = 0;
  bool inputsShown = false;  // the debounce has reported K1 and K2
  AdapterState adapter = AdapterState::Unknown;
  bool deviceGone = false;
  std::string port;          // "COM 1" as the poll cycle last showed it
  std::string portProblem;
  std::optional<uint8_t> sent;  // the relay byte last written to the board
  std::string dateLine, timeLine;
  int64_t tickDay = 0;  // 0 before the first tick
  int64_t tickEpochSeconds = 0;
  int32_t tickUtcOffset = 0;
  std::string relayStateProblem;
};

// The local time as the second tick read it, as an instant: seconds since
// the epoch and the offset from UTC then, in the environment's time zone.
std::pair<int64_t, int32_t> InstantOf(const LocalTime& now);

class SnapshotBuilder {
 public:
  explicit SnapshotBuilder(const Store& store) : store_(store) {}

  // The snapshot as the store and the report stand; previous is the last
  // one built (the inputs stay known once they were).
  Snapshot Build(const Reported& reported, const Snapshot& previous);

  // A relay changed with this cause: the rule of its mode holds it when it
  // was the rule that switched it last.
  void Switched(const RelayChange& change);

 private:
  std::optional<RelayCause> HeldBy(int r) const;
  void ProgramsToday(Snapshot& s, int64_t tickDay) const;

  const Store& store_;
  std::array<std::optional<RelayCause>, kRelays> lastCause_{};
  std::string deviceSpec_, device_;  // the device path of the port spec, looked up once per spec
};

}  // namespace quibrano

// What every face shows of the run, as one value: the window, the web page
// and the journal's reporter paint from it and never ask a widget or a
// status text what the state is.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "planvalues.h"
#include "relaycause.h"
#include "store.h"

namespace quibrano {

// Whether the board answered the last round of polls (NotConnected while
// the link is stopped); Unknown until the poll cycle first said.
enum class AdapterState : uint8_t { Unknown, Connected, NotConnected };

// The serial link's run state: Stopped (STOP, or before START), Open (the
// device is open and polled), WaitingForDevice (START was given but the
// device is missing or cannot be opened; tried again every two seconds).
enum class LinkState : uint8_t { Stopped, Open, WaitingForDevice };

// The remote server: Off, Listening, or Dropping (Remote was switched off
// while clients were connected; it serves them until they have left).
enum class RemoteServerState : uint8_t { Off, Listening, Dropping };

// A timer program's start or end on the local day of the last tick, as
// the program acts on it: its typed time, or the time the sun gives with
// the rule it follows, or no switch at all that day.
struct ProgramTimeToday {
  enum class Source : uint8_t {
    Typed,       // the typed time holds
    Sun,         // the sun's time, clamped as the rule says
    NoEvent,     // the sun has no such event that day and no clamp holds: no switch
    NoLocation,  // it would follow the sun, but without a place the typed time holds
  };
  Source source = Source::Typed;
  int32_t second = 0;  // second of the day it switches at (not for NoEvent)
  std::string rule;    // "sunset -00:30, not before 17:00:00" where it follows the sun
  // The local date a sun time falls on when it is not the programs' day:
  // the evening before or the morning after.
  std::optional<int64_t> otherDay;

  friend bool operator==(const ProgramTimeToday&, const ProgramTimeToday&) = default;
};

struct ProgramToday {
  ProgramTimeToday start;
  ProgramTimeToday end;

  friend bool operator==(const ProgramToday&, const ProgramToday&) = default;
};

struct RelaySnapshot {
  std::string caption;
  int32_t mode = Toggle;  // RelayMode
  bool on = false;
  // The rule that decides the relay in its mode (the input logic, the timer
  // program that switched it last); nullopt where nothing holds it.
  std::optional<RelayCause> heldBy;
  std::array<ProgramToday, kSlots> programsToday{};
  // The next switch its rules will make, where the plan knows one.
  std::optional<PlanSwitch> next;

  friend bool operator==(const RelaySnapshot&, const RelaySnapshot&) = default;
};

struct Snapshot {
  std::array<RelaySnapshot, kRelays> relays{};
  std::array<std::string, 2> inputCaptions{};  // K1, K2
  bool k1Closed = false;
  bool k2Closed = false;
  bool inputsKnown = false;  // the debounce has taken K1 and K2 at least once
  // The relay byte (bits 0..5) as last written to the board, which the
  // window's relay lamps show; nullopt before the first.
  std::optional<uint8_t> sentRelays;
  AdapterState adapter = AdapterState::Unknown;
  LinkState link = LinkState::Stopped;
  std::string linkProblem;  // why the device cannot be opened; empty when none
  int portIndex = -1;       // the port list's item 0..7, -1 for none
  std::string port;         // "COM 1" as the poll cycle last showed it; empty before
  std::string device;       // the path the port opens
  RemoteServerState remote = RemoteServerState::Off;
  bool remoteSwitch = false;  // the Remote box as the user left it
  uint16_t remotePort = 0;    // listening port; 0 when not listening
  int remoteClients = 0;      // connected clients
  int dropWaiting = 0;        // with Dropping: clients the drop waits for
  // The local time of the last second tick: seconds since the epoch and the
  // offset from UTC in effect then, and the status line's texts.
  int64_t epochSeconds = 0;
  int32_t utcOffsetSeconds = 0;
  int64_t localDay = 0;  // that second's local day, days since 30 December 1899
  std::string dateLine;
  std::string timeLine;
  // With [relays] restore: why the relays' state was last not written;
  // empty while it is kept.
  std::string relayStateProblem;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// The status line's texts of the link: "COM 1   Open" / "COM 1   Close"
// and "Adapter  connected" / "Adapter  not connected".
std::string PortName(int32_t portNumber);
std::string PortStatusText(const std::string& port, bool open);
std::string AdapterStatusText(bool connected);
// What a drop waits for, in words: "the server stays open until its 2
// connected clients have left".
std::string DropWaitingText(int clients);

}  // namespace quibrano

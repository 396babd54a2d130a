// What the poll cycle and run control report, as typed facts. The
// controller implements it; tests fake it. The link never touches a face.
#pragma once

#include <cstdint>
#include <string>

namespace quibrano {

class LinkView {
 public:
  virtual ~LinkView() = default;
  // At the start of each poll tick: the port number and whether the run is
  // on (the port status line).
  virtual void ShowPort(int32_t portNumber, bool open) = 0;
  // Whether the board answered the last round of polls.
  virtual void ShowAdapter(bool connected) = 0;
  // The relay byte just written, relay by relay 0..5 (the relay lamps).
  virtual void ShowRelay(int r, bool on) = 0;
  // The inputs as the debounce took them, k 0 (K1) then 1 (K2).
  virtual void ShowInput(int k, bool closed) = 0;
  // The run state after START, STOP or an open: the port choice, START,
  // Save and Load are usable while stopped, STOP while open.
  virtual void ShowRunState(bool linkOpen) = 0;
  // Why the device could not be opened ("/dev/ttyUSB0: missing (...)");
  // "" when there is no problem.
  virtual void SetPortProblem(const std::string& reason) = 0;
};

}  // namespace quibrano

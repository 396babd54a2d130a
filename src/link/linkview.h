// What the poll cycle and run control show. The main window implements it;
// tests fake it. The link never touches a widget otherwise.
#pragma once

#include <string>

namespace quibrano {

class LinkView {
 public:
  virtual ~LinkView() = default;
  virtual void SetPortStatus(const std::string& text) = 0;     // Label9
  virtual void SetAdapterStatus(const std::string& text) = 0;  // Label13
  virtual void ShowRelay(int r, bool on) = 0;                  // Label1..Label6: lime on, red off
  virtual void ShowInput(int k, bool closed) = 0;              // k 0: Label7 (K1), 1: Label8 (K2)
  // Enabled states of ComboBox19, Button7 (START), Button11 (Save),
  // Button12 (Load): enabled while stopped; Button8 (STOP) the opposite.
  virtual void ShowRunState(bool linkOpen) = 0;
  // Why the device could not be opened ("/dev/ttyUSB0: missing (...)"),
  // shown as the port status's tooltip; "" when there is no problem.
  virtual void SetPortProblem(const std::string& reason) = 0;
};

}  // namespace quibrano

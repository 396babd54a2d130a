// What the logic may change or read on the windows. The main window
// implements these; tests fake them. Logic never touches a widget otherwise.
#pragma once

#include <string>

namespace quibrano {

// What the poll cycle and run control show.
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
};

// What the remote server shows and reads.
class RemoteView {
 public:
  virtual ~RemoteView() = default;
  // Label58: lime when green, red otherwise. It is also the server's test of
  // whether a client is connected.
  virtual void SetIndicator(bool green) = 0;
  virtual bool IndicatorGreen() const = 0;
  // Turns the Remote switch off after a failed open; this runs the switch's
  // click handling again, with the switch off.
  virtual void SwitchRemoteOff() = 0;
};

}  // namespace quibrano

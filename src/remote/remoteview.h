// What the remote server shows and changes on the window. The main window
// implements it; tests and the fuzzer fake it.
#pragma once

namespace quibrano {

class RemoteView {
 public:
  virtual ~RemoteView() = default;
  // Label58: lime while at least one client is connected, red when none is.
  virtual void SetIndicator(bool green) = 0;
  // Turns the Remote switch off after a failed open; this runs the switch's
  // click handling again, with the switch off.
  virtual void SwitchRemoteOff() = 0;
};

}  // namespace quibrano

// What the logic may change or read on the windows. The main window
// implements these; tests fake them. Logic never touches a widget otherwise.
#pragma once

#include <string>

namespace quibrano {

// The link's view lives in src/link/linkview.h, the files' views in
// src/persist/fileviews.h.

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

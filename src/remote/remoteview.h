// What the remote server reports and asks of its owner. The controller
// implements it; tests and the fuzzer fake it.
#pragma once

#include <string>

#include "snapshot.h"  // DropWaitingText

namespace quibrano {

class RemoteView {
 public:
  virtual ~RemoteView() = default;
  // The number of connected clients, each time it changes (the connection
  // indicator is lit while there is at least one).
  virtual void ShowClients(int connected) = 0;
  // Turns the Remote switch off after a failed open; this runs the switch's
  // click handling again, with the switch off.
  virtual void SwitchRemoteOff() = 0;
  // While a drop runs with the switch off: the clients the server stays
  // open for; 0 when no drop runs (any more). Only a face that can show it
  // (the Remote box's tooltip) needs to.
  virtual void ShowDropWaiting(int clients) { (void)clients; }
};

}  // namespace quibrano

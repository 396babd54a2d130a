// Run control's plain operations: the port specification, the port choice
// and RESET. START, STOP and the open belong to SerialLink.
#pragma once

#include "store.h"

namespace quibrano {

// PortSpec := "Com" + PortNumber + ":1200,N,8,1".
void BuildPortSpec(PortState& store);
// The port choice: PortNumber := index + 1 (0 for -1); PortSpec with "COM".
void ChoosePort(PortState& store, int index);

}  // namespace quibrano

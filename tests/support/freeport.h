// A loopback TCP port nobody listens on at the moment of asking, for a
// server under test. 0 when none could be found.
#pragma once

#include <cstdint>

namespace quibrano::testsupport {

uint16_t FreeTcpPort();

}  // namespace quibrano::testsupport

#include "freeport.h"

#include <QHostAddress>
#include <QTcpServer>

namespace quibrano::testsupport {

uint16_t FreeTcpPort() {
  // The kernel picks a port that is free now; the probe gives it back. It
  // asks for every interface, as the servers under test listen there.
  QTcpServer probe;
  if (!probe.listen(QHostAddress::Any, 0)) return 0;
  return probe.serverPort();
}

}  // namespace quibrano::testsupport

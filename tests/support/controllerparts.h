// The controller keeps its timers, its link and its server to itself; a test
// that looks at them finds them by the objectName each carries, as a tool
// would. Only for tests linked with the controller.
#pragma once

#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "controller.h"
#include "remoteserver.h"
#include "seriallink.h"

namespace quibrano {

template <typename T>
T& NamedPart(const Controller& controller, const char* name) {
  T* part = controller.findChild<T*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
  if (!part) {
    // A renamed part would otherwise be a null dereference somewhere later.
    std::fprintf(stderr, "the controller has no part named %s\n", name);
    std::abort();
  }
  return *part;
}

inline RemoteServer& ServerSocket1Of(const Controller& c) { return NamedPart<RemoteServer>(c, "ServerSocket1"); }
inline SerialLink& LinkOf(const Controller& c) { return NamedPart<SerialLink>(c, "Link"); }
inline QTimer& Timer1Of(const Controller& c) { return NamedPart<QTimer>(c, "Timer1"); }
inline QTimer& Timer2Of(const Controller& c) { return NamedPart<QTimer>(c, "Timer2"); }

}  // namespace quibrano

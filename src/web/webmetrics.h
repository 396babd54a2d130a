// /metrics: the program's state and counters as Prometheus text, with what
// the web's transport and logins count.
#pragma once

#include <string>

#include "snapshot.h"
#include "webbackend.h"
#include "webexchange.h"
#include "weblogin.h"

namespace quibrano {

struct WebFigures {
  WebTransportFigures transport;
  WebCounters logins;
  size_t sessions = 0;
};

std::string MetricsText(const Snapshot& state, const BackendCounters& counters, const WebFigures& web);

}  // namespace quibrano

// POST /api/password {"password": "..."}: the first password, set from the
// page while none is set. Until then the page is read-only and serves this
// machine only; whoever sets it first must be on this machine (the peer a
// loopback address and the Host one of this machine's names, so another
// site's page cannot reach it through a name that points here) and send it
// from the page's own origin or without a browser.
#pragma once

#include <string>

#include "webbackend.h"
#include "webexchange.h"

namespace quibrano {

// source names the caller for the journal ("web 127.0.0.1"). 204 when set;
// 403 once a password is set or from elsewhere; 400 for a body that is not
// {"password": "<text>"} or a password the program refuses, with why.
WebReply SetFirstPasswordRoute(const WebRequest& request, WebBackend& backend, const std::string& source);

}  // namespace quibrano

// The plan and the history as the web answers them: GET /api/plan?days=N
// and GET /api/history?days=N (JSON, or CSV with format=csv). Plain
// functions of a request and the backend, so a route table can call them
// as they are.
#pragma once

#include "webbackend.h"
#include "webexchange.h"
#include "webroutes.h"

namespace quibrano {

WebReply PlanRoute(const WebRequest& request, const WebCaller& caller, const WebBackend& backend);
WebReply HistoryRoute(const WebRequest& request, const WebCaller& caller, const WebBackend& backend);

}  // namespace quibrano

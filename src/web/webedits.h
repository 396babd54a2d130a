// The handlers of the routes that change something: a relay switched and
// every part of the configuration the editor changes. Each reads its body
// whole, refuses a bad value with its reason, and passes the rest to the
// program in one command named with its caller.
#pragma once

#include "webbackend.h"
#include "webroutes.h"

namespace quibrano::webedits {

WebReply Relay(WebBackend& backend, const WebRequest& request, const WebCaller& caller, const RouteParams& params);
WebReply Location(WebBackend& backend, const WebRequest& request, const WebCaller& caller, const RouteParams& params);
WebReply Holidays(WebBackend& backend, const WebRequest& request, const WebCaller& caller, const RouteParams& params);
WebReply InputCaption(WebBackend& backend, const WebRequest& request, const WebCaller& caller, const RouteParams& params);
WebReply Mode(WebBackend& backend, const WebRequest& request, const WebCaller& caller, const RouteParams& params);
WebReply RelayCaption(WebBackend& backend, const WebRequest& request, const WebCaller& caller, const RouteParams& params);
WebReply Program(WebBackend& backend, const WebRequest& request, const WebCaller& caller, const RouteParams& params);
WebReply SunRule(WebBackend& backend, const WebRequest& request, const WebCaller& caller, const RouteParams& params);
WebReply SecondsTimer(WebBackend& backend, const WebRequest& request, const WebCaller& caller, const RouteParams& params);
WebReply RandomWindow(WebBackend& backend, const WebRequest& request, const WebCaller& caller, const RouteParams& params);

}  // namespace quibrano::webedits

// The web's routes as data: each row names its method, its path (a "*"
// stands for one segment, handed to the handler), who may call it and the
// handler. Who may call is decided in one place (WebApi) before a handler
// runs, so a row added later is guarded like every other.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "webexchange.h"
#include "webmessages.h"
#include "websessions.h"

namespace quibrano {

enum class WebAccess {
  Anyone,   // the page's files, the login
  Reader,   // any login: a session of either role, or either token
  Changer,  // a full login; and, unless it carries the token, from the page's own origin
  // As Changer, and also taken from a page logged in with an empty
  // password, which may change nothing else: setting the password.
  Setup,
};

// Who sends a request, as far as the request shows it.
struct WebCaller {
  std::string address;  // "192.0.2.7"
  std::string key;      // its AddressKey, for the login guard
  WebLanguage language = WebLanguage::En;
  bool loggedIn = false;
  WebRole role = WebRole::Operator;  // with loggedIn
  std::string session;               // the cookie's live session
  bool token = false;                // came with the right bearer token of its role
  bool wrongToken = false;           // a bearer token that is neither
  bool sameOrigin = false;           // Origin (or Referer) names this server
  bool foreignOrigin = false;        // Origin (or Referer) names another one

  // Who asks, for the journal: "web 192.0.2.7", "web 192.0.2.7, viewer".
  std::string Source() const;
  WebReply Error(int status, std::string_view code, const std::vector<std::string>& args = {}) const {
    return WebError(language, status, code, args);
  }
};

// The segments the row's "*" stood for, in order.
using RouteParams = std::vector<std::string>;
using RouteHandler = std::function<WebReply(const WebRequest&, const WebCaller&, const RouteParams&)>;

struct WebRoute {
  std::string method;  // "GET" rows answer HEAD too
  std::string pattern;
  WebAccess access = WebAccess::Reader;
  RouteHandler handler;  // none: the live feed, a WebSocket only
  size_t bodyLimit = 64 * 1024;  // a larger body gets 413 unread
  bool Changes() const { return method != "GET"; }
};

struct RouteMatch {
  const WebRoute* route = nullptr;  // the row of this method and path
  RouteParams params;
  std::vector<std::string> methods;  // without a row: the methods its path takes (405), or none (404)
};

// The row for method and path (a percent-decoded path without its query).
RouteMatch MatchRoute(const std::vector<WebRoute>& table, std::string_view method, std::string_view path);

// A path with a "." or ".." segment or a backslash names nothing.
bool PathStepsOut(std::string_view path);

}  // namespace quibrano

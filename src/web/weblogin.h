// Who a web request comes from: the page's logins and their sessions, the
// scripts' tokens, the origin it names. Logins take the remote password
// (an operator) or the viewer's secret (reading only) and share the remote
// server's guard against guessing; failed logins and wrong tokens are
// journaled, folded when they come in floods.
#pragma once

#include <QTimer>
#include <cstdint>
#include <string>

#include "linefold.h"
#include "webroutes.h"
#include "websessions.h"

namespace quibrano {

class LoginGuard;
struct LockoutEnd;
class WebBackend;

// What the web's logins count, for /metrics and tests.
struct WebCounters {
  uint64_t requests = 0;
  uint64_t loginsOk = 0;
  uint64_t loginsFailed = 0;
  uint64_t lockouts = 0;
};

inline constexpr char kSessionCookie[] = "quibrano_session";

class WebLogin {
 public:
  WebLogin(WebBackend& backend, LoginGuard& guard);

  // The scripts' tokens from their files (a file that gives none is
  // journaled) and where the sessions are kept ("" in memory only).
  void Configure(const std::string& tokenFile, const std::string& viewerTokenFile, const std::string& sessionsFile);

  WebCaller Identify(const WebRequest& request);
  // POST /api/login: 204 with the cookie, 401, 429.
  WebReply Login(const WebRequest& request, const WebCaller& caller);
  // Ends the caller's session (the caller closes its live clients).
  WebReply Logout(const WebCaller& caller);
  // A wrong bearer token counts as a wrong password: 401, or 429 locked out.
  WebReply RefuseWrongToken(const WebCaller& caller);
  // A viewer asked for a change: journaled, folded in floods.
  void RefusedChange(const WebRequest& request, const WebCaller& caller);
  // Whether a session still holds (logged out, pushed out, its secret changed).
  bool SessionLive(const std::string& session);

  size_t Sessions() const { return sessions_.Count(); }
  const WebCounters& Counters() const { return counters_; }
  void CountRequest() { ++counters_.requests; }

 private:
  WebSecrets Secrets() const;
  // Journals a line of kind unless a flood of them is only counted.
  void Folded(const char* kind, const WebCaller& caller, const std::string& line);
  void Failed(const char* kind, const WebCaller& caller, const std::string& line);
  void LockoutEnded(const LockoutEnd& end);
  void SessionsProblem();
  void Tidy();

  WebBackend& backend_;
  LoginGuard& guard_;
  WebSessions sessions_;
  std::string token_;        // empty: no scripts' token
  std::string viewerToken_;  // empty: no dashboards' token
  LineFold fold_;
  QTimer tidy_;
  std::string sessionsSaid_;
  WebCounters counters_;
};

}  // namespace quibrano

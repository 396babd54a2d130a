// The program's side of the web: what every request gets, whatever moves
// its bytes. The routes are one table (Routes()); who may call a row is
// decided here, in one place, before its handler runs: the page answers
// only this machine while the password is empty, a change from another
// site's page is refused, a row for logins needs one, a row that changes
// something needs a full login (a viewer gets 403). Called on the
// program's thread.
#pragma once

#include <QObject>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "weblive.h"
#include "weblogin.h"
#include "webroutes.h"

namespace quibrano {

class LoginGuard;
class WebBackend;

struct WebApiOptions {
  std::string tokenFile;        // set: scripts may send "Authorization: Bearer <its text>"
  std::string viewerTokenFile;  // set: a token that reads only
  std::string sessionsFile;     // set: the sessions are kept there over a restart
  std::string language = "de";  // the page's language at first: de or en
};

// Whether a request comes from this machine and was addressed to it: the
// peer is loopback and the Host it names is loopback or localhost. A page of
// another site whose name resolves to 127.0.0.1 (DNS rebinding) names its own
// host, so it fails the second half.
bool FromThisMachine(bool peerLoopback, std::string_view host);

class WebApi : public QObject, public WebHandler {
  Q_OBJECT
 public:
  static constexpr size_t kBodyLimit = 64 * 1024;
  static constexpr size_t kRestoreLimit = 1024 * 1024;
  // The file the sessions are kept in, in the working folder.
  static constexpr char kSessionsFile[] = ".quibrano-web-sessions";

  WebApi(WebBackend& backend, LoginGuard& guard, QObject* parent = nullptr);
  void Configure(const WebApiOptions& options);
  // Where live messages go; the transport stays the caller's.
  void SetTransport(WebTransport* transport);

  size_t BodyLimit(const WebRequest& head) const override;
  WebReply Handle(const WebRequest& request) override;
  LiveAnswer OpenLive(const WebRequest& request, LiveClientId client) override;
  void LiveClosed(LiveClientId client) override;

  const std::vector<WebRoute>& Routes() const { return routes_; }
  size_t Sessions() const { return login_.Sessions(); }
  size_t LiveClients() const { return live_.Count(); }
  const WebCounters& Counters() const { return login_.Counters(); }

  // The page's files as they are served (for tests and the benchmark).
  static std::string PageResource(std::string_view name);

 private:
  // A request let through to its row, or the answer it gets instead.
  struct Admission {
    const WebRoute* route = nullptr;
    RouteParams params;
    WebCaller caller;
    std::optional<WebReply> refusal;
  };
  Admission Admit(const WebRequest& request, bool live);
  std::vector<WebRoute> Table();

  WebReply PageFile(const std::string& name) const;
  WebReply Logout(const WebCaller& caller);
  WebReply Session(const WebCaller& caller) const;
  WebReply Journal(const WebRequest& request, const WebCaller& caller) const;
  WebReply Metrics() const;
  WebReply Backup(const WebCaller& caller) const;
  WebReply Restore(const WebRequest& request, const WebCaller& caller);

  WebBackend& backend_;
  WebLogin login_;
  WebLive live_;
  WebTransport* transport_ = nullptr;
  std::string language_ = "de";
  std::vector<WebRoute> routes_;
};

}  // namespace quibrano

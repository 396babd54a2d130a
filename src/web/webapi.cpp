/*
 * Implements the web handler. The constructor builds the route table once. Every request, plain or
 * a live WebSocket opening, runs through Admit, which checks the empty-password rule, path
 * escapes, route matching, origin, login and role in a fixed order before any handler runs. Handle
 * then calls the admitted row's handler, while OpenLive passes the caller's session to the live
 * feed. WebLogin holds the sessions and counters and WebLive the open feeds; Logout ends both for
 * a session.
 */
#include "webapi.h"

#include "planroutes.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "clock.h"
#include "passwordroute.h"
#include "webbackend.h"
#include "webedits.h"
#include "webjson.h"
#include "webmetrics.h"

namespace quibrano {
namespace {

// The most journal lines one /api/journal request may ask for.
constexpr int kMaxJournalLines = 500;

std::string Compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); }

// Chosen by file suffix alone; an unknown suffix is served as raw bytes.
const char* ContentType(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

// Joins with ", ", so {"GET", "PUT"} becomes "GET, PUT", the form an Allow header takes.
std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

}  // namespace

bool FromThisMachine(bool peerLoopback, std::string_view hostField) {
  if (!peerLoopback) return false;
  // Host is compared trimmed and in lower case, so "LocalHost:8080" is read as localhost.
  QByteArray name = QByteArray(hostField.data(), static_cast<qsizetype>(hostField.size())).trimmed().toLower();
  // For a bracketed IPv6 host such as "[::1]:8080", the brackets and any port after "]" are
  // dropped; anything but ':' right after "]" fails.
  if (name.startsWith('[')) {
    const qsizetype close = name.indexOf(']');
    if (close < 0 || (close + 1 < name.size() && name.at(close + 1) != ':')) return false;
    name = name.mid(1, close - 1);
  } else if (name.count(':') == 1) {
    name = name.left(name.indexOf(':'));
  }
  if (name == "localhost") return true;
  const QHostAddress address(QString::fromLatin1(name));
  // A name that does not parse gives a null address, which fails.
  return !address.isNull() && address.isLoopback();
}

// login_ is built before live_ (the members' order), so the session check that live_ captures
// refers to a constructed object. routes_ comes last because Table's handlers capture this and use
// backend_ and login_.
WebApi::WebApi(WebBackend& backend, LoginGuard& guard, QObject* parent)
    : QObject(parent),
      backend_(backend),
      login_(backend, guard),
      live_(backend, [this](const std::string& session) { return login_.SessionLive(session); }),
      routes_(Table()) {}

// Who may call what. A row is a method, a path ("*" for one segment), who
// may call it and its handler; the checks are Admit's alone.
std::vector<WebRoute> WebApi::Table() {
  using A = WebAccess;
  namespace e = webedits;
  // Each page row captures its file name as a string literal, so the pointer stays valid as long
  // as the table.
  const auto file = [this](const char* name) {
    return [this, name](const WebRequest&, const WebCaller&, const RouteParams&) { return PageFile(name); };
  };
  // A handler of its own file, given the program: a new row is one line.
  const auto use = [this](WebReply (*handler)(WebBackend&, const WebRequest&, const WebCaller&, const RouteParams&)) {
    // Adapts a free handler that takes the backend, such as e::Relay, to the shape a row's handler
    // has.
    return [this, handler](const WebRequest& r, const WebCaller& c, const RouteParams& p) { return handler(backend_, r, c, p); };
  };
  // A null handler (/api/live) marks a row that only a live opening may use; the extra number on
  // /api/restore raises that row's body limit to kRestoreLimit.
  return {
      {"GET", "/", A::Anyone, file("index.html")},
      {"GET", "/index.html", A::Anyone, file("index.html")},
      {"GET", "/page.css", A::Anyone, file("page.css")},
      {"GET", "/page.js", A::Anyone, file("page.js")},
      {"GET", "/icon.svg", A::Anyone, file("icon.svg")},
      {"POST", "/api/login", A::Anyone, [this](const WebRequest& r, const WebCaller& c, const RouteParams&) { return login_.Login(r, c); }},
      // The first password: no login exists to ask for; the handler lets only this machine set it, and only once.
      {"POST", "/api/password", A::Anyone,
       [this](const WebRequest& r, const WebCaller& c, const RouteParams&) { return SetFirstPasswordRoute(r, backend_, c.Source()); }},
      {"POST", "/api/logout", A::Reader, [this](const WebRequest&, const WebCaller& c, const RouteParams&) { return Logout(c); }},
      {"GET", "/api/session", A::Reader, [this](const WebRequest&, const WebCaller& c, const RouteParams&) { return Session(c); }},
      {"GET", "/api/state", A::Reader,
       [this](const WebRequest&, const WebCaller&, const RouteParams&) { return WebReply::Json(Compact(SnapshotJson(backend_.State()))); }},
      {"GET", "/api/journal", A::Reader, [this](const WebRequest& r, const WebCaller& c, const RouteParams&) { return Journal(r, c); }},
      {"GET", "/api/config", A::Reader,
       [this](const WebRequest&, const WebCaller&, const RouteParams&) { return WebReply::Json(Compact(ConfigJson(backend_.Config()))); }},
      {"GET", "/api/plan", A::Reader,
       [this](const WebRequest& r, const WebCaller& c, const RouteParams&) { return PlanRoute(r, c, backend_); }},
      {"GET", "/api/history", A::Reader,
       [this](const WebRequest& r, const WebCaller& c, const RouteParams&) { return HistoryRoute(r, c, backend_); }},
      {"GET", "/api/live", A::Reader, nullptr},
      {"GET", "/metrics", A::Reader, [this](const WebRequest&, const WebCaller&, const RouteParams&) { return Metrics(); }},
      {"POST", "/api/relays/*", A::Changer, use(e::Relay)},
      {"PUT", "/api/config/location", A::Changer, use(e::Location)},
      {"PUT", "/api/config/holidays", A::Changer, use(e::Holidays)},
      {"PUT", "/api/config/inputs/*/caption", A::Changer, use(e::InputCaption)},
      {"PUT", "/api/config/relays/*/mode", A::Changer, use(e::Mode)},
      {"PUT", "/api/config/relays/*/caption", A::Changer, use(e::RelayCaption)},
      {"PUT", "/api/config/relays/*/programs/*", A::Changer, use(e::Program)},
      {"PUT", "/api/config/relays/*/programs/*/sun", A::Changer, use(e::SunRule)},
      {"PUT", "/api/config/relays/*/seconds-timer", A::Changer, use(e::SecondsTimer)},
      {"PUT", "/api/config/relays/*/random-windows/*", A::Changer, use(e::RandomWindow)},
      {"GET", "/api/backup", A::Changer, [this](const WebRequest&, const WebCaller& c, const RouteParams&) { return Backup(c); }},
      {"POST", "/api/restore", A::Changer, [this](const WebRequest& r, const WebCaller& c, const RouteParams&) { return Restore(r, c); },
       kRestoreLimit},
  };
}

void WebApi::Configure(const WebApiOptions& options) {
  // Any language other than "en", including empty, falls back to "de".
  language_ = options.language == "en" ? "en" : "de";
  login_.Configure(options.tokenFile, options.viewerTokenFile, options.sessionsFile);
}

void WebApi::SetTransport(WebTransport* transport) {
  transport_ = transport;
  live_.SetTransport(transport);
}

size_t WebApi::BodyLimit(const WebRequest& head) const {
  // An unmatched request gets kBodyLimit, so even an unknown path has a bounded body.
  const RouteMatch match = MatchRoute(routes_, head.method, head.path);
  return match.route ? match.route->bodyLimit : kBodyLimit;
}

WebApi::Admission WebApi::Admit(const WebRequest& request, bool live) {
  Admission a;
  a.caller.address = request.peer;
  // Address and language are set first, so refusals issued before identification still carry them.
  a.caller.language = LanguageOf(request);
  const auto refuse = [&](int status, std::string_view code, const std::vector<std::string>& args = {}) {
    a.refusal = a.caller.Error(status, code, args);
    return a;
  };
  // Checked on every request, not only when listening starts: the password
  // may be cleared while the page listens on the network.
  if (backend_.Password().empty() && !FromThisMachine(request.peerLoopback, request.Field("host").value_or("")))
    return refuse(403, "only_this_machine");
  // "/../relf.ini", "/%2e%2e/relf.ini" (decoded on the way in): no path
  // steps out of where it stands.
  if (PathStepsOut(request.path)) return refuse(404, "not_found");
  // Matching comes after the path check, so a path that steps out gets 404 even where a row's
  // pattern would fit it.
  RouteMatch match = MatchRoute(routes_, request.method, request.path);
  if (!match.route) {
    // What the API has is for those logged in to learn.
    if (request.path.starts_with("/api/") && !login_.Identify(request).loggedIn) return refuse(401, "login_first");
    // With no row for the path under any method, the answer is 404, or no_websocket for a live
    // opening; otherwise the path exists under other methods and gets 405 listing them.
    if (match.methods.empty()) return refuse(404, live ? "no_websocket" : "not_found");
    // refuse's returned copy is dropped; its setting of a.refusal is what lets the Allow header be
    // added to the same reply.
    refuse(405, "method_not_allowed", {request.method, Joined(match.methods)});
    a.refusal->headers.emplace_back("Allow", Joined(match.methods));
    return a;
  }
  // A live opening may only use a row without a handler; a WebSocket to /api/state or the like is
  // refused.
  if (live && match.route->handler) return refuse(404, "no_websocket");
  // Identification replaces the caller built above; every check after it reads login state from
  // this caller.
  a.caller = login_.Identify(request);
  // A change that another site's page asks a browser to send is refused,
  // whatever the browser sends along; so is a live feed it opens.
  const bool acts = match.route->Changes() || live;
  // This applies even to rows anyone may call, so a foreign page cannot post to /api/login either;
  // only a caller with a token passes.
  if (acts && a.caller.foreignOrigin && !a.caller.token) return refuse(403, "foreign_origin");
  if (match.route->access != WebAccess::Anyone) {
    if (!a.caller.loggedIn) {
      // A caller without a login and without a wrong token is told to log in; a wrong token gets
      // whatever login_ answers for it.
      if (!a.caller.wrongToken) return refuse(401, "login_first");
      a.refusal = login_.RefuseWrongToken(a.caller);
      return a;
    }
    // Stricter than the first origin check: a change by a logged-in caller without a token must
    // show the same origin, not merely no foreign one.
    if (acts && !a.caller.token && !a.caller.sameOrigin) return refuse(403, "foreign_origin");
    // Setup rows count as changes for the viewer check, but the empty-password check below applies
    // to Changer rows only.
    const bool changes = match.route->access == WebAccess::Changer || match.route->access == WebAccess::Setup;
    if (changes && a.caller.role == WebRole::Viewer) {
      login_.RefusedChange(request, a.caller);
      return refuse(403, "view_only");
    }
    // An empty password lets anyone with a shell on this machine log in:
    // such a page shows, and changes nothing until a password is set.
    if (match.route->access == WebAccess::Changer && !a.caller.token && backend_.Password().empty())
      return refuse(403, "password_not_set");
  }
  a.route = match.route;
  a.params = std::move(match.params);
  return a;
}

WebReply WebApi::Handle(const WebRequest& request) {
  // Every request is counted before admission, whether it is refused or not.
  login_.CountRequest();
  const Admission a = Admit(request, false);
  if (a.refusal) return *a.refusal;
  // A row without a handler serves only live openings, so as a plain request it gets 400.
  if (!a.route->handler) return a.caller.Error(400, "websocket_only");
  return a.route->handler(request, a.caller, a.params);
}

WebHandler::LiveAnswer WebApi::OpenLive(const WebRequest& request, LiveClientId client) {
  login_.CountRequest();
  const Admission a = Admit(request, true);
  if (a.refusal) return {false, *a.refusal, {}};
  // The live feed is tied to the caller's session, which is how Logout can close it.
  return {true, {}, live_.Open(client, a.caller.session)};
}

void WebApi::LiveClosed(LiveClientId client) { live_.Closed(client); }

std::string WebApi::PageResource(std::string_view name) {
  // Read from Qt resources under :/quibrano/web/; a name with no such resource gives an empty
  // string.
  QFile file(":/quibrano/web/" + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

WebReply WebApi::PageFile(const std::string& name) const {
  WebReply reply{200, ContentType(name), PageResource(name), {}};
  if (name == "index.html") {
    const size_t at = reply.body.find("%LANGUAGE%");
    // Only the first "%LANGUAGE%" is replaced; 10 is that marker's length.
    if (at != std::string::npos) reply.body.replace(at, 10, language_);
  }
  return reply;
}

WebReply WebApi::Logout(const WebCaller& caller) {
  WebReply reply = login_.Logout(caller);
  // The session's live feeds are closed as well, so a logged-out page stops receiving updates.
  live_.CloseSession(caller.session);
  return reply;
}

WebReply WebApi::Session(const WebCaller& caller) const {
  // Every role other than Viewer is reported as "operator".
  return WebReply::Json(Compact(QJsonObject{{"role", caller.role == WebRole::Viewer ? "viewer" : "operator"},
                                            {"password_set", !backend_.Password().empty()}}));
}

WebReply WebApi::Journal(const WebRequest& request, const WebCaller& caller) const {
  int lines = 50;
  if (const auto asked = request.QueryItem("lines")) {
    bool ok = false;
    // toInt fails on anything but a whole number, such as "lines=abc"; "lines=0" or "lines=501" is
    // out of range. Both give 400 naming 500.
    lines = QString::fromStdString(*asked).toInt(&ok);
    if (!ok || lines < 1 || lines > kMaxJournalLines) return caller.Error(400, "bad_lines", {std::to_string(kMaxJournalLines)});
  }
  QJsonArray out;
  for (const std::string& line : backend_.JournalTail(static_cast<size_t>(lines))) out.append(QString::fromStdString(line));
  return WebReply::Json(Compact(QJsonObject{{"lines", out}}));
}

WebReply WebApi::Metrics() const {
  WebFigures web;
  // Transport figures appear only after SetTransport has given a transport.
  if (transport_) web.transport = transport_->Figures();
  web.logins = login_.Counters();
  web.sessions = login_.Sessions();
  // The content type is that of the Prometheus text exposition format.
  return {200, "text/plain; version=0.0.4; charset=utf-8", MetricsText(backend_.State(), backend_.Counters(), web), {}};
}

WebReply WebApi::Backup(const WebCaller& caller) const {
  WebBackend::BackupFile backup = backend_.Backup();
  // A backend that offers no backups sets why, so the caller gets 500 with that reason.
  if (!backup.why.empty()) return caller.Error(500, "no_backup", {backup.why});
  WebReply reply{200, "text/plain; charset=utf-8", std::move(backup.text), {}};
  // The download's name carries the clock's current date as text.
  reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"quibrano-" +
                                                        DateTextOf(GetClock().Now().day).toStdString() + ".backup\"");
  return reply;
}

WebReply WebApi::Restore(const WebRequest& request, const WebCaller& caller) {
  const WebResult result = backend_.Restore(request.body, caller.Source());
  // failed means the files could not be replaced (500); otherwise the backup was refused (400).
  // Both answers carry the backend's why.
  if (!result.ok) return caller.Error(result.failed ? 500 : 400, result.failed ? "restore_failed" : "restore_refused", {result.why});
  // A successful restore answers 204 with no body.
  return WebReply::Empty(204);
}

}  // namespace quibrano

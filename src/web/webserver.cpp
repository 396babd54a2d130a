#include "webserver.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>
#include <algorithm>

#include "clock.h"
#include "filetext.h"
#include "journal.h"
#include "loginguard.h"
#include "webbackend.h"
#include "webjson.h"
#include "webtls.h"

namespace quibrano {
namespace {

constexpr const char* kCookie = "quibrano_session";
constexpr int kMaxJournalLines = 500;
// A live client that does not read is dropped at this much unsent.
constexpr qint64 kMaxLiveUnsent = 1024 * 1024;

// The clock the remote server's guard reads too: the guard is shared.
int64_t NowMs() { return GetClock().MonotonicMs(); }

QString PeerText(const QHostAddress& address) {
  bool ok = false;
  const quint32 v4 = address.toIPv4Address(&ok);
  return ok ? QHostAddress(v4).toString() : address.toString();
}

QByteArray Json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

const char* ContentType(const QString& name) {
  if (name.endsWith(".html")) return "text/html; charset=utf-8";
  if (name.endsWith(".css")) return "text/css; charset=utf-8";
  if (name.endsWith(".js")) return "text/javascript; charset=utf-8";
  if (name.endsWith(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

// The page's files by their path; nothing else is ever served as a file.
const std::map<QString, QString>& PageFiles() {
  static const std::map<QString, QString> files = {{"/", "index.html"},        {"/index.html", "index.html"},
                                                   {"/page.css", "page.css"},   {"/page.js", "page.js"},
                                                   {"/icon.svg", "icon.svg"}};
  return files;
}

std::optional<QByteArray> HeaderOf(const QList<QPair<QByteArray, QByteArray>>& headers, const char* name) {
  for (const auto& [n, v] : headers)
    if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
  return std::nullopt;
}

std::string CookieValue(const QByteArray& header) {
  for (const QByteArray& part : header.split(';')) {
    const QByteArray kv = part.trimmed();
    if (kv.startsWith(QByteArray(kCookie) + '=')) return kv.mid(static_cast<qsizetype>(strlen(kCookie)) + 1).toStdString();
  }
  return {};
}

std::string BearerOf(const QByteArray& header) {
  if (!header.startsWith("Bearer ")) return {};
  return header.mid(7).trimmed().toStdString();
}

// Without a password only this machine may talk to the page at all.
constexpr const char* kOnlyThisMachine =
    "the remote password is empty, so the page answers only http://localhost or http://127.0.0.1 on this machine; "
    "set a password to reach it otherwise";

}  // namespace

bool FromThisMachine(const QHostAddress& peer, const QByteArray& host) {
  if (!peer.isLoopback()) return false;
  QByteArray name = host.trimmed().toLower();
  if (name.startsWith('[')) {
    const qsizetype close = name.indexOf(']');
    if (close < 0 || (close + 1 < name.size() && name.at(close + 1) != ':')) return false;
    name = name.mid(1, close - 1);
  } else if (name.count(':') == 1) {
    name = name.left(name.indexOf(':'));
  }
  if (name == "localhost") return true;
  const QHostAddress address(QString::fromLatin1(name));
  return !address.isNull() && address.isLoopback();
}

// What a request gets back.
struct WebServer::Reply {
  int status = 200;
  QByteArray body;
  QByteArray type = "application/json";
  std::vector<std::pair<QByteArray, QByteArray>> headers;

  static Reply Of(const QJsonObject& o, int status = 200) { return {status, Json(o), "application/json", {}}; }
  static Reply Error(int status, const std::string& message) {
    return Of(QJsonObject{{"error", QString::fromStdString(message)}}, status);
  }
  static Reply Empty(int status = 204) { return {status, {}, {}, {}}; }
};

// Who sends a request, and with what.
struct WebServer::Caller {
  QString address;              // "192.0.2.7"
  std::string key;              // its AddressKey
  std::string session;          // the cookie's session, when it is live
  bool token = false;           // a right bearer token
  bool wrongToken = false;      // a bearer token that is not the one
  bool sameOrigin = false;      // Origin (or Referer) names this server
  bool foreignOrigin = false;   // Origin names another one
  bool Authenticated() const { return token || !session.empty(); }
  std::string Source() const { return "web " + address.toStdString(); }
};

WebServer::WebServer(WebBackend& backend, LoginGuard& guard, QObject* parent)
    : QAbstractHttpServer(parent), backend_(backend), guard_(guard) {
  retry_.setInterval(kRetryMs);
  connect(&retry_, &QTimer::timeout, this, [this] {
    if (TryListen()) retry_.stop();
  });
  reload_.setInterval(kRetryMs);
  connect(&reload_, &QTimer::timeout, this, &WebServer::CheckCertificate);
  tidy_.setInterval(1000);
  connect(&tidy_, &QTimer::timeout, this, &WebServer::Tidy);
  connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &WebServer::TakeWebSockets);
  connect(&backend_, &WebBackend::changed, this, &WebServer::SendState);
  connect(&backend_, &WebBackend::configChanged, this, [this] { Broadcast(Json(QJsonObject{{"type", "config"}})); });
  connect(&backend_, &WebBackend::journalLine, this,
          [this](const QString& line) { Broadcast(Json(QJsonObject{{"type", "journal"}, {"line", line}})); });
}

WebServer::~WebServer() {
  for (auto& [socket, session] : live_) {
    socket->disconnect(this);
    delete socket;
  }
}

QByteArray WebServer::Resource(const QString& name) {
  QFile file(":/quibrano/web/" + name);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

bool WebServer::Start(const WebOptions& options) {
  options_ = options;
  if (options.port == 0) return true;
  if (!options.tokenFile.empty()) {
    QFile file(QString::fromStdString(options.tokenFile));
    if (file.open(QIODevice::ReadOnly)) token_ = file.read(4096).trimmed().toStdString();
    if (token_.empty())
      JournalProblem(lcWeb(), "token_file " + options.tokenFile +
                                  (file.error() != QFile::NoError ? " cannot be read (" + file.errorString().toStdString() + ")"
                                                                  : " is empty") +
                                  "; scripts cannot log in with a token");
    else if (token_.size() < 16)
      JournalProblem(lcWeb(), "the token in " + options.tokenFile + " is short; a long random one is safer");
  }
  address_ = options.listen.empty() ? QHostAddress(QHostAddress::Any) : QHostAddress(QString::fromStdString(options.listen));
  if (backend_.Password().empty() && !address_.isLoopback()) {
    JournalProblem(lcWeb(), "the remote password is empty, so the web page listens on loopback only instead of " +
                                (options.listen.empty() ? std::string("every interface") : options.listen) +
                                "; set a password to open it to the network");
    address_ = QHostAddress(QHostAddress::LocalHost);
  }
  gate_ = new WebGate(options.limits, this);
  gate_->SetUpgradeCheck([this](const RequestHead& head, const QHostAddress& peer) { return VetUpgrade(head, peer); });
  // Asked for HTTPS, it serves HTTPS or nothing: never the page and its
  // password in plain text because a file was wrong.
  https_ = !options.cert.empty() || !options.key.empty();
  if (https_ && !LoadCertificate()) {
    retry_.start();
    return false;
  }
  if (!TryListen()) retry_.start();
  return true;
}

WebServer::FileStamp WebServer::StampOf(const std::string& path) {
  const QFileInfo info(QString::fromStdString(path));
  return {info.exists() ? info.lastModified().toMSecsSinceEpoch() : -1, info.exists() ? info.size() : -1};
}

bool WebServer::LoadCertificate() {
  const TlsFiles files = LoadTls(options_.cert, options_.key, QDateTime::currentDateTimeUtc());
  if (!files.problem.empty()) {
    if (files.problem != tlsSaid_)
      JournalProblem(lcWeb(), "the web page is off: " + files.problem +
                                  "; it does not fall back to plain HTTP; the files are read again every " +
                                  std::to_string(kRetryMs / 1000) + " s");
    tlsSaid_ = files.problem;
    return false;
  }
  tlsSaid_.clear();
  if (!files.warning.empty()) JournalProblem(lcWeb(), files.warning);
  gate_->SetTls(files.configuration);
  tlsReady_ = true;
  certStamp_ = {StampOf(options_.cert), StampOf(options_.key)};
  return true;
}

// A renewed certificate is taken without a restart; a broken renewal keeps
// the one in use.
void WebServer::CheckCertificate() {
  const std::pair<FileStamp, FileStamp> now = {StampOf(options_.cert), StampOf(options_.key)};
  if (now == certStamp_) return;
  certStamp_ = now;
  const TlsFiles files = LoadTls(options_.cert, options_.key, QDateTime::currentDateTimeUtc());
  if (!files.problem.empty()) {
    JournalProblem(lcWeb(), "the changed certificate is not used: " + files.problem +
                                "; the web page keeps the one it has");
    return;
  }
  if (!files.warning.empty()) JournalProblem(lcWeb(), files.warning);
  gate_->SetTls(files.configuration);
  JournalEvent(lcWeb(), "web page certificate reloaded from " + options_.cert + ", valid until " +
                            files.expiry.toUTC().toString(Qt::ISODate).toStdString());
}

bool WebServer::TryListen() {
  if (gate_->isListening()) return true;
  if (https_ && !tlsReady_ && !LoadCertificate()) return false;
  if (gate_->listen(address_, options_.port)) {
    bind(gate_);
    JournalEvent(lcWeb(), std::string("web page listening on ") + (https_ ? "https://" : "http://") +
                              (address_.protocol() == QAbstractSocket::IPv6Protocol ? "[" + address_.toString().toStdString() + "]"
                                                                                     : address_.toString().toStdString()) +
                              ":" + std::to_string(gate_->serverPort()));
    retrySaid_ = false;
    if (https_) reload_.start();
    return true;
  }
  if (!retrySaid_) {
    JournalProblem(lcWeb(), "web page port " + std::to_string(options_.port) + " not opened: " +
                                gate_->errorString().toStdString() + "; tried again every " +
                                std::to_string(kRetryMs / 1000) + " s");
    retrySaid_ = true;
  }
  return false;
}

bool WebServer::Listening() const { return gate_ && gate_->isListening(); }
uint16_t WebServer::Port() const { return Listening() ? gate_->serverPort() : 0; }
QHostAddress WebServer::Address() const { return address_; }

WebServer::Caller WebServer::Identify(const QHttpServerRequest& request) const {
  Caller c;
  c.address = PeerText(request.remoteAddress());
  c.key = AddressKey(c.address.toStdString());
  const auto headers = request.headers();
  if (const auto auth = HeaderOf(headers, "authorization")) {
    const std::string bearer = BearerOf(*auth);
    if (!bearer.empty()) {
      c.token = !token_.empty() && SameSecret(bearer, token_);
      c.wrongToken = !c.token;
    }
  }
  if (const auto cookie = HeaderOf(headers, "cookie")) {
    const std::string session = CookieValue(*cookie);
    if (!session.empty() && const_cast<WebSessions&>(sessions_).Use(session, backend_.Password(), NowMs()))
      c.session = session;
  }
  const QByteArray host = HeaderOf(headers, "host").value_or(QByteArray());
  const QByteArray own = QByteArray(https_ ? "https://" : "http://") + host;
  if (const auto origin = HeaderOf(headers, "origin")) {
    c.sameOrigin = !host.isEmpty() && *origin == own;
    c.foreignOrigin = !c.sameOrigin;
  } else if (const auto referer = HeaderOf(headers, "referer")) {
    c.sameOrigin = !host.isEmpty() && (*referer == own || referer->startsWith(own + '/'));
    c.foreignOrigin = !c.sameOrigin;
  }
  return c;
}

bool WebServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  ++counters_.requests;
  // Checked on every request, not only when listening starts: the password
  // may be cleared while the page listens on the network.
  if (backend_.Password().empty() && !FromThisMachine(request.remoteAddress(), request.value("host"))) {
    Write(request, socket, Reply::Error(403, kOnlyThisMachine));
    return true;
  }
  // Qt asks here first and then hands a WebSocket upgrade to its socket
  // server: a vetted upgrade gets no answer of ours.
  if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
    RequestHead head;
    head.method = request.method() == QHttpServerRequest::Method::Get ? "GET" : "OTHER";
    head.target = request.url().path(QUrl::FullyEncoded).toStdString();
    for (const auto& [name, value] : request.headers()) head.fields.emplace_back(name.toLower().toStdString(), value.toStdString());
    const GateAnswer answer = VetUpgrade(head, request.remoteAddress());
    if (answer.status) Write(request, socket, Reply::Error(answer.status, answer.message));
    return true;
  }
  const Caller caller = Identify(request);
  Write(request, socket, Route(request, caller));
  return true;
}

void WebServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
  Write(request, socket, Reply::Error(404, "there is nothing at this address"));
}

void WebServer::Write(const QHttpServerRequest& request, QTcpSocket* socket, const Reply& reply) {
  QHttpServerResponder responder = makeResponder(request, socket);
  responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
  if (!reply.type.isEmpty()) responder.writeHeader("Content-Type", reply.type);
  responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
  responder.writeHeader("Content-Security-Policy", "default-src 'self'");
  responder.writeHeader("X-Frame-Options", "DENY");
  responder.writeHeader("X-Content-Type-Options", "nosniff");
  responder.writeHeader("Referrer-Policy", "same-origin");
  responder.writeHeader("Cache-Control", "no-store");
  for (const auto& [name, value] : reply.headers) responder.writeHeader(name, value);
  responder.writeBody(reply.body);
}

WebServer::Reply WebServer::Route(const QHttpServerRequest& request, const Caller& caller) {
  using Method = QHttpServerRequest::Method;
  const QString path = request.url().path(QUrl::FullyEncoded);
  const Method method = request.method();
  const bool changes = method != Method::Get && method != Method::Head;
  // "/../relf.ini", "/%2e%2e/relf.ini" (decoded on the way in): no path
  // steps out of where it stands.
  for (const QString& segment : path.split('/'))
    if (segment == "." || segment == ".." || segment.contains('\\')) return Reply::Error(404, "there is nothing at this address");

  if (const auto file = PageFiles().find(path); file != PageFiles().end()) {
    if (method != Method::Get && method != Method::Head) return Reply::Error(405, "the page's files can only be read");
    QByteArray body = Resource(file->second);
    if (file->second == "index.html") body.replace("%LANGUAGE%", options_.language.c_str());
    Reply r{200, body, ContentType(file->second), {}};
    return r;
  }
  if (!path.startsWith("/api/") && path != "/metrics") return Reply::Error(404, "there is nothing at this address");

  // A change that another site's page asks a browser to send is refused,
  // whatever the browser sends along.
  if (changes && caller.foreignOrigin && !caller.token)
    return Reply::Error(403, "a change must come from this page or with the token");

  if (path == "/api/login") {
    if (method != Method::Post) return Reply::Error(405, "log in with POST");
    return Login(request, caller);
  }
  if (!caller.Authenticated()) {
    if (caller.wrongToken) {
      const LoginAdmission admission = guard_.Admit(caller.key, NowMs());
      if (!admission.compare) return Reply::Error(429, "too many wrong passwords from this address; wait and try again");
      ++counters_.loginsFailed;
      JournalProblem(lcWeb(), caller.address.toStdString() + " sent a wrong token");
      if (const int64_t span = guard_.Failed(caller.key, NowMs())) {
        ++counters_.lockouts;
        JournalProblem(lcWeb(), caller.address.toStdString() + " locked out for " + std::to_string(span / 1000) +
                                    " s after " + std::to_string(kFailuresToLockOut) + " wrong passwords");
      }
      if (!tidy_.isActive()) tidy_.start();
    }
    return Reply::Error(401, "log in first");
  }
  if (changes && !caller.token && !caller.sameOrigin)
    return Reply::Error(403, "a change must come from this page or with the token");

  if (path == "/api/logout") {
    if (method != Method::Post) return Reply::Error(405, "log out with POST");
    return Logout(caller);
  }
  if (path == "/api/state") {
    if (method != Method::Get) return Reply::Error(405, "read the state with GET");
    return Reply::Of(SnapshotJson(backend_.State()));
  }
  if (path.startsWith("/api/relays/")) {
    if (method != Method::Post) return Reply::Error(405, "switch a relay with POST");
    return RelayCommand(path.mid(12), request, caller);
  }
  if (path == "/api/journal") {
    if (method != Method::Get) return Reply::Error(405, "read the journal with GET");
    return Journal(request);
  }
  if (path == "/api/config") {
    if (method != Method::Get) return Reply::Error(405, "read the configuration with GET; change it with PUT on its parts");
    return Reply::Of(ConfigJson(backend_.Config()));
  }
  if (path.startsWith("/api/config/")) {
    if (method != Method::Put) return Reply::Error(405, "change the configuration with PUT");
    return ConfigEdit(path.mid(12).split('/'), request, caller);
  }
  if (path == "/api/live") return Reply::Error(400, "this address is a WebSocket; open it as one");
  if (path == "/metrics") {
    if (method != Method::Get) return Reply::Error(405, "read the metrics with GET");
    return Metrics();
  }
  return Reply::Error(404, "there is nothing at this address");
}

WebServer::Reply WebServer::Login(const QHttpServerRequest& request, const Caller& caller) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(request.body(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject() || !doc.object().value("password").isString())
    return Reply::Error(400, "send {\"password\": \"...\"}");
  const int64_t now = NowMs();
  const LoginAdmission admission = guard_.Admit(caller.key, now);
  if (admission.lockoutEnded) JournalLockoutEnd(*admission.lockoutEnded);
  // Refusals are counted, not journaled one by one: a flood of logins during
  // a lockout would otherwise rotate the journal's history away. The count
  // is journaled when the lockout ends.
  if (!admission.compare) return Reply::Error(429, "too many wrong passwords from this address; wait and try again");
  const std::string password = backend_.Password();
  if (!SameSecret(doc.object().value("password").toString().toStdString(), password)) {
    ++counters_.loginsFailed;
    JournalProblem(lcWeb(), caller.address.toStdString() + " login failed");
    if (const int64_t span = guard_.Failed(caller.key, now)) {
      ++counters_.lockouts;
      JournalProblem(lcWeb(), caller.address.toStdString() + " locked out for " + std::to_string(span / 1000) +
                                  " s after " + std::to_string(kFailuresToLockOut) + " wrong passwords");
      if (!tidy_.isActive()) tidy_.start();
      return Reply::Error(429, "too many wrong passwords from this address; wait and try again");
    }
    if (!tidy_.isActive()) tidy_.start();
    return Reply::Error(401, "wrong password");
  }
  guard_.Succeeded(caller.key);
  ++counters_.loginsOk;
  JournalEvent(lcWeb(), caller.address.toStdString() + " login ok");
  const std::string session = sessions_.Open(password, now);
  Reply reply = Reply::Empty(204);
  QByteArray cookie = QByteArray(kCookie) + '=' + QByteArray::fromStdString(session) +
                      "; Path=/; HttpOnly; SameSite=Strict";
  if (https_) cookie += "; Secure";
  reply.headers.emplace_back("Set-Cookie", cookie);
  return reply;
}

WebServer::Reply WebServer::Logout(const Caller& caller) {
  if (!caller.session.empty()) {
    sessions_.Close(caller.session);
    for (auto& [socket, session] : live_)
      if (session == caller.session) socket->close(QWebSocketProtocol::CloseCodeNormal, "logged out");
    JournalEvent(lcWeb(), caller.address.toStdString() + " logged out");
  }
  Reply reply = Reply::Empty(204);
  reply.headers.emplace_back("Set-Cookie", QByteArray(kCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
  return reply;
}

WebServer::Reply WebServer::RelayCommand(const QString& number, const QHttpServerRequest& request,
                                         const Caller& caller) {
  bool ok = false;
  const int n = number.toInt(&ok);
  if (!ok || n < 1 || n > kRelays || number != QString::number(n))
    return Reply::Error(400, "relay " + number.left(20).toStdString() + " does not exist; the relays are 1 to 6");
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(request.body(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject())
    return Reply::Error(400, "send {\"state\": \"on\" | \"off\" | \"toggle\"}");
  const QString state = doc.object().value("state").toString();
  std::optional<quibrano::RelayCommand> command;
  if (state == "on") command = quibrano::RelayCommand::On;
  if (state == "off") command = quibrano::RelayCommand::Off;
  if (state == "toggle") command = quibrano::RelayCommand::Toggle;
  if (!command) return Reply::Error(400, "state must be \"on\", \"off\" or \"toggle\"");
  const WebResult result = backend_.CommandRelay(n - 1, *command, caller.Source());
  if (!result.ok) return Reply::Error(409, result.why);
  return Reply::Of(RelayJson(backend_.State(), n - 1));
}

WebServer::Reply WebServer::Journal(const QHttpServerRequest& request) {
  int lines = 50;
  const QUrlQuery query = request.query();
  if (query.hasQueryItem("lines")) {
    bool ok = false;
    lines = query.queryItemValue("lines").toInt(&ok);
    if (!ok || lines < 1 || lines > kMaxJournalLines)
      return Reply::Error(400, "lines must be a number from 1 to " + std::to_string(kMaxJournalLines));
  }
  QJsonArray out;
  for (const std::string& line : backend_.JournalTail(static_cast<size_t>(lines))) out.append(QString::fromStdString(line));
  return Reply::Of(QJsonObject{{"lines", out}});
}

WebServer::Reply WebServer::ConfigEdit(const QStringList& parts, const QHttpServerRequest& request,
                                       const Caller& caller) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(request.body(), &error);
  if (error.error != QJsonParseError::NoError)
    return Reply::Error(400, "the body is not JSON: " + error.errorString().toStdString());
  const QJsonObject body = doc.object();
  const std::string source = caller.Source();
  const WebConfig config = backend_.Config();
  auto number = [&](int at, int count, const char* what) -> std::optional<int> {
    bool ok = false;
    const int n = parts.value(at).toInt(&ok);
    if (!ok || n < 1 || n > count || parts.value(at) != QString::number(n)) return std::nullopt;
    (void)what;
    return n - 1;
  };
  auto done = [&](const WebResult& result) {
    if (!result.ok) return Reply::Error(result.failed ? 500 : 400, result.why);
    return Reply::Of(ConfigJson(backend_.Config()));
  };
  auto needObject = [&]() { return !doc.isObject(); };

  if (parts.value(0) == "holidays" && parts.size() == 1) {
    std::vector<HolidayRange> holidays;
    const QJsonValue value = doc.isArray() ? QJsonValue(doc.array()) : body.value("holidays");
    if (auto why = ReadHolidays(value, holidays); !why.empty()) return Reply::Error(400, why);
    return done(backend_.SetHolidays(holidays, source));
  }
  if (parts.value(0) == "location" && parts.size() == 1) {
    std::optional<Place> place;
    if (auto why = needObject() ? std::string("send {\"latitude\": 52.52, \"longitude\": 13.405}, or both null")
                                : ReadLocation(body, place);
        !why.empty())
      return Reply::Error(400, why);
    return done(backend_.SetLocation(place, source));
  }
  if (parts.value(0) == "inputs") {
    const auto k = number(1, 2, "input");
    if (!k || parts.size() != 3 || parts.value(2) != "caption")
      return Reply::Error(404, "the inputs are /api/config/inputs/1/caption and /api/config/inputs/2/caption");
    if (needObject() || !body.value("caption").isString()) return Reply::Error(400, "send {\"caption\": \"...\"}");
    return done(backend_.SetCaption(6 + *k, body.value("caption").toString().toStdString(), source));
  }
  if (parts.value(0) != "relays") return Reply::Error(404, "there is no such part of the configuration");
  const auto r = number(1, kRelays, "relay");
  if (!r) return Reply::Error(400, "relay " + parts.value(1).left(20).toStdString() + " does not exist; the relays are 1 to 6");
  const auto ru = static_cast<size_t>(*r);
  const QString part = parts.value(2);
  if (needObject()) return Reply::Error(400, "send a JSON object");
  if (part == "mode" && parts.size() == 3) {
    const auto mode = ModeFromName(body.value("mode").toString());
    if (!mode)
      return Reply::Error(400, "mode must be one of Toggle, Timer, IfK1, IfK2, IfK1AndK2, IfK1OrK2, IfK1NorK2, "
                               "IfK1XorK2, SecTimer, Random, ClockPulse");
    return done(backend_.SetMode(*r, *mode, source));
  }
  if (part == "caption" && parts.size() == 3) {
    if (!body.value("caption").isString()) return Reply::Error(400, "send {\"caption\": \"...\"}");
    return done(backend_.SetCaption(*r, body.value("caption").toString().toStdString(), source));
  }
  if (part == "seconds-timer" && parts.size() == 3) {
    SecondsTimerRecord values = config.secondsTimers[ru];
    if (auto why = ReadSecondsTimer(body, values); !why.empty()) return Reply::Error(400, why);
    return done(backend_.SetSecondsTimer(*r, values, source));
  }
  if (part == "programs" && (parts.size() == 4 || (parts.size() == 5 && parts.value(4) == "sun"))) {
    const auto p = number(3, kSlots, "program");
    if (!p) return Reply::Error(400, "program " + parts.value(3).left(20).toStdString() + " does not exist; the programs are 1 to 6");
    if (parts.size() == 5) {
      ProgramSunRule rule = config.rules.programs[ru][static_cast<size_t>(*p)];
      if (auto why = ReadSunRule(body, rule); !why.empty()) return Reply::Error(400, why);
      if (rule.FollowsSun() && !config.location)
        return Reply::Error(400, "sun times need a location: PUT /api/config/location, or [location] in quibrano.conf");
      return done(backend_.SetSunRule(*r, *p, rule, source));
    }
    ProgramValues values = config.programs[ru][static_cast<size_t>(*p)];
    if (auto why = ReadProgram(body, values); !why.empty()) return Reply::Error(400, why);
    return done(backend_.SetProgram(*r, *p, values, source));
  }
  if (part == "random-windows" && parts.size() == 4) {
    const auto w = number(3, kWindows, "window");
    if (!w) return Reply::Error(400, "random window " + parts.value(3).left(20).toStdString() + " does not exist; the windows are 1 to 3");
    WindowValues values = config.windows[ru][static_cast<size_t>(*w)];
    if (auto why = ReadWindow(body, values); !why.empty()) return Reply::Error(400, why);
    return done(backend_.SetRandomWindow(*r, *w, values, source));
  }
  return Reply::Error(404, "there is no such part of the configuration");
}

namespace {

QByteArray Label(const std::string& text) {
  QByteArray out;
  for (const char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

void Metric(QByteArray& out, const char* name, const char* type, const char* help) {
  out += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
}

}  // namespace

WebServer::Reply WebServer::Metrics() {
  const Snapshot s = backend_.State();
  const BackendCounters c = backend_.Counters();
  QByteArray out;
  Metric(out, "quibrano_relay_on", "gauge", "Whether the relay is on (1) or off (0).");
  for (int r = 0; r < kRelays; ++r)
    out += "quibrano_relay_on{relay=\"" + QByteArray::number(r + 1) + "\",caption=\"" +
           Label(FileTextAsUtf8(s.relays[static_cast<size_t>(r)].caption)) + "\"} " + (s.relays[static_cast<size_t>(r)].on ? "1" : "0") + '\n';
  Metric(out, "quibrano_input_closed", "gauge", "Whether the input contact is closed (1) or open (0).");
  out += QByteArray("quibrano_input_closed{input=\"K1\"} ") + (s.k1Closed ? "1" : "0") + '\n';
  out += QByteArray("quibrano_input_closed{input=\"K2\"} ") + (s.k2Closed ? "1" : "0") + '\n';
  Metric(out, "quibrano_relay_switches_total", "counter", "Relay switches since the start, by cause.");
  for (const auto& [cause, n] : c.switchesByCause)
    out += "quibrano_relay_switches_total{cause=\"" + Label(cause) + "\"} " + QByteArray::number(static_cast<qulonglong>(n)) + '\n';
  if (c.pollCycles) {
    Metric(out, "quibrano_poll_cycles_total", "counter", "Poll cycles the board answered or not.");
    out += "quibrano_poll_cycles_total " + QByteArray::number(static_cast<qulonglong>(*c.pollCycles)) + '\n';
  }
  if (c.pollTimeouts) {
    Metric(out, "quibrano_poll_timeouts_total", "counter", "Poll cycles the board did not answer in time.");
    out += "quibrano_poll_timeouts_total " + QByteArray::number(static_cast<qulonglong>(*c.pollTimeouts)) + '\n';
  }
  Metric(out, "quibrano_adapter_connected", "gauge", "Whether the board answers the poll.");
  out += QByteArray("quibrano_adapter_connected ") + (s.adapter == AdapterState::Connected ? "1" : "0") + '\n';
  Metric(out, "quibrano_link_open", "gauge", "Whether the serial device is open.");
  out += QByteArray("quibrano_link_open ") + (s.link == LinkState::Open ? "1" : "0") + '\n';
  Metric(out, "quibrano_remote_listening", "gauge", "Whether the remote server listens.");
  out += QByteArray("quibrano_remote_listening ") + (s.remote != RemoteServerState::Off ? "1" : "0") + '\n';
  Metric(out, "quibrano_remote_clients", "gauge", "Clients connected to the remote server.");
  out += "quibrano_remote_clients " + QByteArray::number(s.remoteClients) + '\n';
  Metric(out, "quibrano_web_connections", "gauge", "Connections to the web server.");
  out += "quibrano_web_connections " + QByteArray::number(static_cast<qulonglong>(gate_ ? gate_->Connections() : 0)) + '\n';
  Metric(out, "quibrano_web_live_clients", "gauge", "Pages following the state over a WebSocket.");
  out += "quibrano_web_live_clients " + QByteArray::number(static_cast<qulonglong>(live_.size())) + '\n';
  Metric(out, "quibrano_web_sessions", "gauge", "Logged-in page sessions.");
  out += "quibrano_web_sessions " + QByteArray::number(static_cast<qulonglong>(sessions_.Count())) + '\n';
  if (gate_) {
    const GateCounters& g = gate_->Counters();
    Metric(out, "quibrano_web_refused_total", "counter", "Connections and requests the web server refused, by reason.");
    const std::pair<const char*, uint64_t> reasons[] = {
        {"address full", g.refusedAddressFull}, {"server full", g.refusedServerFull}, {"evicted", g.evicted},
        {"head too large", g.headTooLarge},     {"body too large", g.bodyTooLarge},   {"timeout", g.timedOut},
        {"malformed", g.malformed}};
    for (const auto& [reason, n] : reasons)
      out += QByteArray("quibrano_web_refused_total{reason=\"") + reason + "\"} " + QByteArray::number(static_cast<qulonglong>(n)) + '\n';
  }
  Metric(out, "quibrano_web_logins_total", "counter", "Page and token logins, by outcome.");
  out += "quibrano_web_logins_total{outcome=\"ok\"} " + QByteArray::number(static_cast<qulonglong>(counters_.loginsOk)) + '\n';
  out += "quibrano_web_logins_total{outcome=\"failed\"} " + QByteArray::number(static_cast<qulonglong>(counters_.loginsFailed)) + '\n';
  out += "quibrano_web_logins_total{outcome=\"locked out\"} " + QByteArray::number(static_cast<qulonglong>(counters_.lockouts)) + '\n';
  if (c.mqttConfigured) {
    Metric(out, "quibrano_mqtt_connected", "gauge", "Whether the MQTT bridge is connected to its broker.");
    out += QByteArray("quibrano_mqtt_connected ") + (c.mqttConnected ? "1" : "0") + '\n';
  }
  Metric(out, "quibrano_journal_lines_dropped_total", "counter", "Journal lines standard error or the file did not take.");
  out += "quibrano_journal_lines_dropped_total " + QByteArray::number(static_cast<qulonglong>(c.journalDropped)) + '\n';
  if (c.relayStateFailing) {
    Metric(out, "quibrano_relay_state_write_failed", "gauge", "Whether the last write of the relays' power-on state failed.");
    out += QByteArray("quibrano_relay_state_write_failed ") + (*c.relayStateFailing ? "1" : "0") + '\n';
  }
  return Reply{200, out, "text/plain; version=0.0.4; charset=utf-8", {}};
}

GateAnswer WebServer::VetUpgrade(const RequestHead& head, const QHostAddress& peer) {
  const std::string target = head.target.substr(0, head.target.find('?'));
  if (target != "/api/live") return {404, "there is no WebSocket at this address"};
  if (head.method != "GET") return {400, "a WebSocket opens with GET"};
  const auto host = head.Field("host");
  if (backend_.Password().empty() &&
      !FromThisMachine(peer, host ? QByteArray(host->data(), static_cast<qsizetype>(host->size())) : QByteArray()))
    return {403, kOnlyThisMachine};
  const std::string own = std::string(https_ ? "https://" : "http://") + std::string(host.value_or(""));
  const auto origin = head.Field("origin");
  const auto auth = head.Field("authorization");
  const bool token = auth && !token_.empty() && SameSecret(BearerOf(QByteArray(auth->data(), static_cast<qsizetype>(auth->size()))), token_);
  if (!token && (!origin || *origin != own)) return {403, "the live state is only for this page or the token"};
  if (token) return {};
  const auto cookie = head.Field("cookie");
  const std::string session = cookie ? CookieValue(QByteArray(cookie->data(), static_cast<qsizetype>(cookie->size()))) : "";
  if (session.empty() || !sessions_.Use(session, backend_.Password(), NowMs())) return {401, "log in first"};
  return {};
}

void WebServer::TakeWebSockets() {
  while (hasPendingWebSocketConnections()) {
    std::unique_ptr<QWebSocket> taken = nextPendingWebSocketConnection();
    if (!taken) break;
    QWebSocket* socket = taken.release();
    socket->setParent(this);
    // The page sends nothing that matters; a client's frames stay small.
    socket->setMaxAllowedIncomingFrameSize(4096);
    socket->setMaxAllowedIncomingMessageSize(4096);
    const QNetworkRequest upgrade = socket->request();
    const std::string session = CookieValue(upgrade.rawHeader("Cookie"));
    live_[socket] = session;
    unsent_[socket] = 0;
    connect(socket, &QWebSocket::bytesWritten, this, [this, socket](qint64 n) {
      const auto it = unsent_.find(socket);
      if (it != unsent_.end()) it->second = std::max<qint64>(0, it->second - n);
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
      live_.erase(socket);
      unsent_.erase(socket);
      socket->deleteLater();
    });
    const QByteArray first = Json(QJsonObject{{"type", "state"}, {"state", SnapshotJson(backend_.State())}});
    unsent_[socket] += first.size();
    socket->sendTextMessage(QString::fromUtf8(first));
  }
}

void WebServer::Broadcast(const QByteArray& message) {
  const QString text = QString::fromUtf8(message);
  std::vector<QWebSocket*> slow;
  for (auto& [socket, session] : live_) {
    if (!session.empty() && !sessions_.Use(session, backend_.Password(), NowMs())) {
      socket->close(QWebSocketProtocol::CloseCodePolicyViolated, "logged out");
      continue;
    }
    qint64& unsent = unsent_[socket];
    if (unsent > kMaxLiveUnsent) {
      slow.push_back(socket);
      continue;
    }
    unsent += message.size();
    socket->sendTextMessage(text);
  }
  for (QWebSocket* socket : slow) socket->abort();
}

void WebServer::SendState() {
  // The state changes every second by its clock alone; sending that to
  // every client would cost more than everything else the page does at
  // rest. The page runs its clock from the time it got.
  const Snapshot state = backend_.State();
  Snapshot key = LiveStateKey(state);
  if (lastSent_ && *lastSent_ == key) return;
  lastSent_ = std::move(key);
  if (live_.empty()) return;
  Broadcast(Json(QJsonObject{{"type", "state"}, {"state", SnapshotJson(state)}}));
}

void WebServer::JournalLockoutEnd(const LockoutEnd& end) {
  JournalEvent(lcWeb(), "lockout of " + end.address + " ended after " + std::to_string(end.lockoutMs / 1000) + " s; " +
                            std::to_string(end.refused) + " logins refused meanwhile");
}

void WebServer::Tidy() {
  for (const LockoutEnd& end : guard_.Expire(NowMs())) JournalLockoutEnd(end);
  if (guard_.Records() == 0) tidy_.stop();
}

}  // namespace quibrano

#include "webserver.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>
#include <QWebSocket>
#include <algorithm>

#include "clock.h"
#include "journal.h"
#include "webbackend.h"
#include "webtls.h"

namespace quibrano {
namespace {

// A live client that does not read is dropped at this much unsent.
constexpr qint64 kMaxLiveUnsent = 1024 * 1024;
// An accepted upgrade whose socket Qt never handed over is forgotten.
constexpr int64_t kPendingMs = 10'000;

std::string PeerText(const QHostAddress& address) {
  bool ok = false;
  const quint32 v4 = address.toIPv4Address(&ok);
  return (ok ? QHostAddress(v4).toString() : address.toString()).toStdString();
}

const char* MethodText(QHttpServerRequest::Method method) {
  using M = QHttpServerRequest::Method;
  switch (method) {
    case M::Get: return "GET";
    case M::Put: return "PUT";
    case M::Delete: return "DELETE";
    case M::Post: return "POST";
    case M::Head: return "HEAD";
    case M::Options: return "OPTIONS";
    case M::Patch: return "PATCH";
    case M::Connect: return "CONNECT";
    case M::Trace: return "TRACE";
    default: return "UNKNOWN";
  }
}

void SetPeer(WebRequest& r, const QHostAddress& peer) {
  r.peer = PeerText(peer);
  r.peerLoopback = peer.isLoopback();
}

void SetTarget(WebRequest& r, const QUrl& url) {
  r.path = url.path(QUrl::FullyDecoded).toStdString();
  r.query = url.query(QUrl::FullyEncoded).toStdString();
}

}  // namespace

bool FromThisMachine(const QHostAddress& peer, const QByteArray& host) {
  return FromThisMachine(peer.isLoopback(), std::string_view(host.constData(), static_cast<size_t>(host.size())));
}

WebServer::WebServer(WebBackend& backend, LoginGuard& guard, QObject* parent)
    : QAbstractHttpServer(parent), backend_(backend), api_(backend, guard) {
  api_.SetTransport(this);
  retry_.setInterval(kRetryMs);
  connect(&retry_, &QTimer::timeout, this, [this] {
    if (TryListen()) retry_.stop();
  });
  reload_.setInterval(kRetryMs);
  connect(&reload_, &QTimer::timeout, this, &WebServer::CheckCertificate);
  connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &WebServer::TakeWebSockets);
}

WebServer::~WebServer() {
  api_.SetTransport(nullptr);
  for (auto& [socket, live] : sockets_) {
    socket->disconnect(this);
    delete socket;
  }
}

QByteArray WebServer::Resource(const QString& name) { return QByteArray::fromStdString(WebApi::PageResource(name.toStdString())); }

bool WebServer::Start(const WebOptions& options) {
  options_ = options;
  if (options.port == 0) return true;
  api_.Configure({options.tokenFile, options.viewerTokenFile, options.sessionsFile, options.language});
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

bool WebServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  WebRequest r;
  r.method = MethodText(request.method());
  SetTarget(r, request.url());
  for (const auto& [name, value] : request.headers()) r.fields.emplace_back(name.toLower().toStdString(), value.trimmed().toStdString());
  r.body = request.body().toStdString();
  SetPeer(r, request.remoteAddress());
  r.https = https_;
  // Qt asks here first and then hands a WebSocket upgrade to its socket
  // server: an upgrade the program accepted at the gate gets no answer of ours.
  if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0 &&
      pending_.contains(request.value("sec-websocket-key").toStdString()))
    return true;
  Write(request, socket, api_.Handle(r));
  return true;
}

void WebServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
  Write(request, socket, WebError(WebLanguage::En, 404, "not_found"));
}

void WebServer::Write(const QHttpServerRequest& request, QTcpSocket* socket, const WebReply& reply) {
  QHttpServerResponder responder = makeResponder(request, socket);
  responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
  if (!reply.type.empty()) responder.writeHeader("Content-Type", QByteArray::fromStdString(reply.type));
  responder.writeHeader("Content-Length", QByteArray::number(static_cast<qulonglong>(reply.body.size())));
  for (const auto& [name, value] : FixedReplyHeaders()) responder.writeHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  for (const auto& [name, value] : reply.headers) responder.writeHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  responder.writeBody(QByteArray::fromStdString(reply.body));
}

GateAnswer WebServer::VetUpgrade(const RequestHead& head, const QHostAddress& peer) {
  const int64_t now = GetClock().MonotonicMs();
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (now - it->second.sinceMs > kPendingMs) {
      api_.LiveClosed(it->second.client);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  WebRequest r;
  r.method = head.method;
  SetTarget(r, QUrl::fromEncoded(QByteArray::fromStdString(head.target)));
  r.fields = head.fields;
  SetPeer(r, peer);
  r.https = https_;
  const std::string key(head.Field("sec-websocket-key").value_or(""));
  if (key.empty() || pending_.contains(key)) return {400, "a WebSocket opens with a key of its own", {}};
  const LiveClientId client = nextClient_++;
  WebHandler::LiveAnswer answer = api_.OpenLive(r, client);
  if (!answer.accepted) return {answer.refusal.status, {}, answer.refusal.body};
  pending_[key] = {client, std::move(answer.first), now};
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
    const auto pending = pending_.find(socket->request().rawHeader("Sec-WebSocket-Key").toStdString());
    if (pending == pending_.end()) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    Live& live = sockets_[socket];
    live.client = pending->second.client;
    const std::string first = std::move(pending->second.first);
    pending_.erase(pending);
    connect(socket, &QWebSocket::bytesWritten, this, [this, socket](qint64 n) {
      const auto it = sockets_.find(socket);
      if (it != sockets_.end()) it->second.unsent = std::max<qint64>(0, it->second.unsent - n);
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { Drop(socket); });
    live.unsent += static_cast<qint64>(first.size());
    socket->sendTextMessage(QString::fromStdString(first));
  }
}

void WebServer::Drop(QWebSocket* socket) {
  const auto it = sockets_.find(socket);
  if (it == sockets_.end()) return;
  const LiveClientId client = it->second.client;
  sockets_.erase(it);
  socket->deleteLater();
  api_.LiveClosed(client);
}

void WebServer::Broadcast(std::shared_ptr<const std::string> message) {
  const QString text = QString::fromStdString(*message);
  std::vector<QWebSocket*> slow;
  for (auto& [socket, live] : sockets_) {
    if (live.unsent > kMaxLiveUnsent) {
      slow.push_back(socket);
      continue;
    }
    live.unsent += static_cast<qint64>(message->size());
    socket->sendTextMessage(text);
  }
  for (QWebSocket* socket : slow) socket->abort();
}

void WebServer::CloseLive(LiveClientId client, std::string reason) {
  for (auto& [socket, live] : sockets_)
    if (live.client == client) {
      socket->close(QWebSocketProtocol::CloseCodeNormal, QString::fromStdString(reason));
      return;
    }
}

WebTransportFigures WebServer::Figures() const {
  WebTransportFigures f;
  f.liveClients = sockets_.size();
  if (!gate_) return f;
  f.connections = gate_->Connections();
  const GateCounters& g = gate_->Counters();
  f.refused = {{"address full", g.refusedAddressFull}, {"server full", g.refusedServerFull}, {"evicted", g.evicted},
               {"head too large", g.headTooLarge},     {"body too large", g.bodyTooLarge},   {"timeout", g.timedOut},
               {"malformed", g.malformed}};
  return f;
}

}  // namespace quibrano

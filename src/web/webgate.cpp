#include "webgate.h"

#include <sys/socket.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include "clock.h"
#include "address.h"

namespace quibrano {
namespace {

// The program's monotonic clock, as the remote server reads it.
int64_t NowMs() { return GetClock().MonotonicMs(); }

const char* Reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

}  // namespace

QByteArray WebGate::AnswerBytes(int status, const std::string& message, const std::string& json) {
  const QByteArray body =
      !json.empty() ? QByteArray::fromStdString(json)
                    : QJsonDocument(QJsonObject{{QStringLiteral("error"), QString::fromStdString(message)}}).toJson(QJsonDocument::Compact);
  QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + Reason(status) + "\r\n";
  out += "Content-Type: application/json\r\n";
  out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  out += "Content-Security-Policy: default-src 'self'\r\nX-Frame-Options: DENY\r\n";
  out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  return out + body;
}

WebGate::WebGate(const GateLimits& limits, QObject* parent)
    : QTcpServer(parent), limits_(limits), admission_({.perAddress = limits.perAddress, .total = limits.total}) {
  sweep_ = new QTimer(this);
  sweep_->setInterval(250);
  connect(sweep_, &QTimer::timeout, this, &WebGate::Sweep);
}

// Connections made with the gate as context end with it.
WebGate::~WebGate() = default;

size_t WebGate::ConnectionsFrom(const QHostAddress& address) const {
  return admission_.CountOf(address.toString().toStdString());
}

size_t WebGate::LiveConnections() const {
  size_t n = 0;
  for (const auto& [socket, conn] : conns_) n += conn.live ? 1 : 0;
  return n;
}

void WebGate::incomingConnection(qintptr descriptor) {
  QTcpSocket* socket = nullptr;
  if (tls_) {
    auto* ssl = new QSslSocket(this);
    ssl->setSslConfiguration(*tls_);
    socket = ssl;
  } else {
    socket = new QTcpSocket(this);
  }
  if (!socket->setSocketDescriptor(descriptor)) {
    delete socket;
    return;
  }
  const uint64_t id = nextId_++;
  const AdmitResult admitted = admission_.Admit(id, socket->peerAddress().toString().toStdString(), NowMs());
  if (admitted.verdict != AdmitVerdict::Accepted) {
    ++(admitted.verdict == AdmitVerdict::AddressFull ? counters_.refusedAddressFull : counters_.refusedServerFull);
    socket->abort();
    socket->deleteLater();
    return;
  }
  if (admitted.evicted) Evict(*admitted.evicted);
  ++counters_.accepted;
  Conn& conn = conns_[socket];
  byId_[id] = socket;
  conn.id = id;
  conn.lastByteMs = NowMs();
  socket->setReadBufferSize(limits_.readBuffer);
  SetKeepAlive(static_cast<int>(socket->socketDescriptor()));
  connect(socket, &QIODevice::readyRead, this, [this, socket] { BeforeRead(socket); });
  // A socket that becomes a WebSocket loses every connection of its own
  // signals; a child of it still tells when it goes.
  auto* watch = new QObject(socket);
  connect(watch, &QObject::destroyed, this, [this, socket] { Forget(socket); });
  // Until it is handed on, the connection is the gate's to delete.
  connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
    const auto it = conns_.find(socket);
    if (it != conns_.end() && !it->second.handedOver) socket->deleteLater();
  });
  if (auto* ssl = qobject_cast<QSslSocket*>(socket)) {
    connect(ssl, &QSslSocket::sslErrors, ssl, [ssl] { ssl->abort(); });
    // A failed handshake (plain HTTP on this port, an old client) ends the
    // connection; nothing is served unencrypted. Queued: the socket is still
    // inside its handshake when it tells.
    connect(
        ssl, &QAbstractSocket::errorOccurred, ssl,
        [ssl] {
          if (!ssl->isEncrypted()) ssl->abort();
        },
        Qt::QueuedConnection);
    ssl->startServerEncryption();
  }
  if (!sweep_->isActive()) sweep_->start();
}

void WebGate::Evict(uint64_t id) {
  const auto it = byId_.find(id);
  if (it == byId_.end()) return;
  QTcpSocket* victim = it->second;
  ++counters_.evicted;
  Forget(victim);
  disconnect(victim, nullptr, this, nullptr);
  victim->abort();
  victim->deleteLater();
}

void WebGate::Forget(QTcpSocket* socket) {
  const auto it = conns_.find(socket);
  if (it == conns_.end()) return;
  admission_.Leave(it->second.id);
  byId_.erase(it->second.id);
  conns_.erase(it);
  if (conns_.empty()) sweep_->stop();
}

void WebGate::BeforeRead(QTcpSocket* socket) {
  const auto it = conns_.find(socket);
  if (it == conns_.end()) return;
  Conn& conn = it->second;
  if (conn.lingering) {
    Drain(socket, conn);
    return;
  }
  const qint64 available = socket->bytesAvailable();
  if (available <= conn.seen) return;
  const QByteArray fresh = socket->peek(available).mid(conn.seen);
  conn.seen = available;
  conn.lastByteMs = NowMs();
  admission_.Active(conn.id, conn.lastByteMs);
  if (conn.requestStartMs < 0) conn.requestStartMs = conn.lastByteMs;

  const FrameStep step = conn.framer.Feed(std::string_view(fresh.constData(), static_cast<size_t>(fresh.size())));
  if (step.reject) {
    if (step.reject == 431) ++counters_.headTooLarge;
    else if (step.reject == 413) ++counters_.bodyTooLarge;
    else ++counters_.malformed;
    Refuse(socket, conn, step.reject, step.why);
    return;
  }
  // Watched only from the request that asks for it: a socket that becomes a
  // WebSocket is left to the WebSocket layer's own signals.
  for (const RequestHead& head : step.heads) {
    if (head.keepAlive || head.upgrade || conn.closeWhenAnswered) continue;
    conn.closeWhenAnswered = true;
    connect(socket, &QIODevice::bytesWritten, this, [this, socket] { Written(socket); });
  }
  if (conn.framer.Upgraded() && !step.heads.empty() && step.heads.back().upgrade) {
    GateAnswer answer;
    if (upgradeCheck_) answer = upgradeCheck_(step.heads.back(), socket->peerAddress());
    if (answer.status) {
      Refuse(socket, conn, answer.status, answer.message, answer.body);
      return;
    }
    conn.live = true;
    admission_.Keep(conn.id, true);
  }
  if (conn.framer.MidRequest()) {
    if (step.completed > 0) conn.requestStartMs = conn.lastByteMs;  // the next one began in these bytes
  } else {
    conn.requestStartMs = -1;
  }
  if (conn.framer.AwaitsContinue() && !step.heads.empty() && step.heads.back().expectContinue)
    socket->write("HTTP/1.1 100 Continue\r\n\r\n");
  if (socket->bytesToWrite() > limits_.maxUnsent) {
    // Asks and never reads the answers.
    Forget(socket);
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    return;
  }
  if (!conn.handedOver && (step.completed > 0 || conn.live)) HandOver(socket, conn);
}

void WebGate::Written(QTcpSocket* socket) {
  const auto it = conns_.find(socket);
  if (it == conns_.end() || !it->second.closeWhenAnswered || it->second.lingering) return;
  if (socket->bytesToWrite() > 0 || it->second.framer.MidRequest()) return;
  const bool handedOver = it->second.handedOver;
  Forget(socket);
  disconnect(socket, nullptr, this, nullptr);
  socket->disconnectFromHost();
  if (!handedOver) socket->deleteLater();
}

void WebGate::AfterRead(QTcpSocket* socket) {
  const auto it = conns_.find(socket);
  if (it != conns_.end()) it->second.seen = socket->bytesAvailable();
}

void WebGate::HandOver(QTcpSocket* socket, Conn& conn) {
  conn.handedOver = true;
  addPendingConnection(socket);
  // The HTTP server connected itself to readyRead just now; what it has not
  // read when it returns is what the gate has framed already.
  connect(socket, &QIODevice::readyRead, this, [this, socket] { AfterRead(socket); });
  // It missed the readyRead that brought the request.
  QTimer::singleShot(0, socket, [socket] { Q_EMIT socket->readyRead(); });
}

void WebGate::Refuse(QTcpSocket* socket, Conn& conn, int status, const std::string& message, const std::string& body) {
  // Nothing more reaches the HTTP server, and what it had started is dropped.
  if (conn.handedOver && parent()) disconnect(socket, &QIODevice::readyRead, parent(), nullptr);
  conn.live = false;
  admission_.Keep(conn.id, false);
  conn.lingering = true;
  conn.lingerUntilMs = NowMs() + limits_.lingerMs;
  socket->write(AnswerBytes(status, message, body));
  socket->flush();
  Drain(socket, conn);
}

void WebGate::Drain(QTcpSocket* socket, Conn& conn) {
  if (socket->isTransactionStarted()) socket->commitTransaction();
  socket->readAll();
  // Once the answer is out, the end of the stream follows it; what the
  // client still sends is read and dropped meanwhile, so that its arrival
  // does not reset the connection before the client has read the answer.
  if (!conn.shutDownSent && socket->bytesToWrite() == 0 && !qobject_cast<QSslSocket*>(socket)) {
    ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
    conn.shutDownSent = true;
  }
}

void WebGate::Sweep() {
  const int64_t now = NowMs();
  std::vector<QTcpSocket*> timedOut, idle, lingerOver, unread;
  for (auto& [socket, conn] : conns_) {
    if (conn.lingering) {
      Drain(socket, conn);
      if (now >= conn.lingerUntilMs || socket->state() != QAbstractSocket::ConnectedState) lingerOver.push_back(socket);
    } else if (conn.live) {
      // What waits for a live client is not only the state the server
      // sends: the WebSocket layer answers every ping by itself. A client
      // that pings and never reads goes here, whatever filled its backlog.
      if (socket->bytesToWrite() > limits_.maxUnsent) unread.push_back(socket);
    } else if (conn.requestStartMs >= 0 && now - conn.requestStartMs >= limits_.requestMs) {
      timedOut.push_back(socket);
    } else if (conn.requestStartMs < 0 && now - conn.lastByteMs >= limits_.idleMs && socket->bytesToWrite() == 0) {
      idle.push_back(socket);
    }
  }
  for (QTcpSocket* socket : timedOut) {
    ++counters_.timedOut;
    Refuse(socket, conns_[socket], 408,
           "the request did not arrive whole within " + std::to_string(limits_.requestMs / 1000) + " s");
  }
  for (QTcpSocket* socket : idle) {
    ++counters_.idleClosed;
    const bool handedOver = conns_[socket].handedOver;
    Forget(socket);
    disconnect(socket, nullptr, this, nullptr);
    socket->disconnectFromHost();
    if (!handedOver) socket->deleteLater();
  }
  for (QTcpSocket* socket : unread) {
    Forget(socket);
    socket->abort();  // the WebSocket over it sees the end and goes
  }
  for (QTcpSocket* socket : lingerOver) {
    const bool handedOver = conns_[socket].handedOver;
    Forget(socket);
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    if (!handedOver) socket->deleteLater();
  }
}

}  // namespace quibrano

/*
 * Builds raw HTTP requests and reads answers for the web server tests, waiting in the test's own
 * event loop. HttpConnection opens a plain or TLS socket from a chosen local address and reads one
 * answer at a time. Bytes past that answer stay in its buffer for the next Read, so several
 * answers sent on one connection come apart one by one. The free Call pairs a single request with
 * a fresh connection. ResidentKib reads the process's resident memory from /proc.
 */
#include "httpclient.h"

#include <algorithm>

#include <QFile>
#include <QSslSocket>
#include <QTest>

namespace quibrano::testing {

// Lines still end in '\r' after the split on '\n'; trimmed removes it. Names match
// case-insensitively and the first match wins. A missing header gives an empty array, which
// toLongLong reads as 0.
QByteArray HttpReply::Header(const QByteArray& name) const {
  for (const QByteArray& line : head.split('\n')) {
    const int colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
      return line.mid(colon + 1).trimmed();
  }
  return {};
}

QByteArray RequestBytes(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                        const Headers& headers) {
  QByteArray out = method + ' ' + path + " HTTP/1.1\r\n";
  const bool ownHost = std::any_of(headers.begin(), headers.end(),
                                   [](const auto& h) { return h.first.compare("host", Qt::CaseInsensitive) == 0; });
  if (!ownHost) out += "Host: 127.0.0.1\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  // Content-Length is added whenever there is a body, and for POST and PUT even without one, as
  // "Content-Length: 0".
  if (!body.isEmpty() || method == "POST" || method == "PUT")
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

HttpConnection::HttpConnection(quint16 port, const QHostAddress& from, const std::optional<QSslConfiguration>& tls)
    : tls_(tls.has_value()) {
  if (tls) {
    auto ssl = std::make_unique<QSslSocket>();
    ssl->setSslConfiguration(*tls);
    // Binding before connecting sets the source address, so a test can appear to come from another
    // loopback address.
    ssl->bind(from);
    ssl->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    socket_ = std::move(ssl);
  } else {
    socket_ = std::make_unique<QTcpSocket>();
    socket_->bind(from);
    socket_->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
  }
}

bool HttpConnection::Connected(int ms) {
  return QTest::qWaitFor(
      [&] {
        if (socket_->state() != QAbstractSocket::ConnectedState) return false;
        // With TLS a connected TCP socket is not enough: the handshake must also be finished.
        return !tls_ || static_cast<QSslSocket&>(*socket_).isEncrypted();
      },
      ms);
}

void HttpConnection::Send(const QByteArray& bytes) {
  socket_->write(bytes);
  socket_->flush();
}

HttpReply HttpConnection::Read(int ms) {
  HttpReply reply;
  auto whole = [&] {
    buffer_ += socket_->readAll();
    const int end = buffer_.indexOf("\r\n\r\n");
    if (end < 0) return false;
    reply.head = buffer_.left(end);
    // A "100 Continue" is not the answer.
    if (reply.head.startsWith("HTTP/1.1 100")) {
      // A "100 Continue" head is dropped from the buffer, and the wait goes on for the real
      // answer.
      buffer_.remove(0, end + 4);
      return false;
    }
    const qsizetype length = reply.Header("Content-Length").toLongLong();
    // A head ending at index 40 with Content-Length 5 needs 49 buffered bytes: the body is bytes
    // 44 to 48, and all 49 are then removed.
    if (buffer_.size() < end + 4 + length) return false;
    reply.body = buffer_.mid(end + 4, length);
    buffer_.remove(0, end + 4 + length);
    return true;
  };
  const bool got = QTest::qWaitFor(
      [&] {
        if (whole()) return true;
        // A closed socket ends the wait early, so a server that hangs up yields status 0 instead
        // of blocking until the timeout.
        return socket_->state() == QAbstractSocket::UnconnectedState;
      },
      ms);
  if (got && !reply.head.isEmpty() && !reply.head.startsWith("HTTP/1.1 100")) {
    // The status is the three digits after "HTTP/1.1 ", characters 9 to 11.
    reply.status = reply.head.mid(9, 3).toInt();
  }
  reply.closed = socket_->state() == QAbstractSocket::UnconnectedState;
  return reply;
}

bool HttpConnection::WaitClosed(int ms) {
  return QTest::qWaitFor(
      [&] {
        // Buffered data is discarded as it arrives, so the socket can reach the closed state.
        socket_->readAll();
        return socket_->state() == QAbstractSocket::UnconnectedState;
      },
      ms);
}

HttpReply Call(quint16 port, const QByteArray& method, const QByteArray& path, const QByteArray& body,
               const Headers& headers) {
  HttpConnection c(port);
  if (!c.Connected()) return {};
  return c.Call(RequestBytes(method, path, body, headers));
}

// Returns -1 when the file or its VmRSS line is missing; "VmRSS:   12345 kB" gives 12345.
long ResidentKib() {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
  return -1;
}

}  // namespace quibrano::testing

// A small HTTP client for the web server's tests, in the test's own event
// loop (the server runs in the same thread): raw bytes out, one answer in.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <memory>
#include <optional>

namespace quibrano::testing {

struct HttpReply {
  int status = 0;  // 0: no answer
  QByteArray head;
  QByteArray body;
  bool closed = false;  // the server closed the connection
  QByteArray Header(const QByteArray& name) const;
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

// A request's bytes, with Host (unless headers name one) and Content-Length
// filled in.
QByteArray RequestBytes(const QByteArray& method, const QByteArray& path, const QByteArray& body = {},
                        const Headers& headers = {});

// A connection from `from` (any loopback address) to the server; with tls,
// HTTPS (connected once the handshake is done).
class HttpConnection {
 public:
  explicit HttpConnection(quint16 port, const QHostAddress& from = QHostAddress(QHostAddress::LocalHost),
                          const std::optional<QSslConfiguration>& tls = std::nullopt);
  bool Connected(int ms = 3000);
  void Send(const QByteArray& bytes);
  // Waits up to ms for one whole answer (by its Content-Length) or the end.
  HttpReply Read(int ms = 5000);
  HttpReply Call(const QByteArray& bytes, int ms = 5000) {
    Send(bytes);
    return Read(ms);
  }
  bool WaitClosed(int ms);
  QTcpSocket& Socket() { return *socket_; }

 private:
  std::unique_ptr<QTcpSocket> socket_;
  bool tls_ = false;
  QByteArray buffer_;
};

// One request on a connection of its own.
HttpReply Call(quint16 port, const QByteArray& method, const QByteArray& path, const QByteArray& body = {},
               const Headers& headers = {});

// The process's resident memory in KiB.
long ResidentKib();

}  // namespace quibrano::testing

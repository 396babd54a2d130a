// The web server's own listening socket. Every connection comes through here
// first: at most kPerAddress from one address and kTotal in all (a newcomer
// then takes the place of the longest idle connection that is no live
// WebSocket), each request framed and bounded before Qt's HTTP parser reads
// a byte of it (head, body, 10 s to complete), idle connections closed, what
// a client may make the program buffer bounded. Only a connection whose
// first request is complete is handed on to the HTTP server (through
// QTcpServer's pending connections, which QAbstractHttpServer::bind takes).
#pragma once

#include <QSslConfiguration>
#include <QTcpServer>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "admission.h"
#include "requestframer.h"

class QTcpSocket;
class QTimer;

namespace quibrano {

struct GateLimits {
  size_t perAddress = 16;
  size_t total = 256;
  int64_t requestMs = 10'000;  // from a request's first byte to its last
  int64_t idleMs = 10'000;     // a connection with no request under way
  int64_t lingerMs = 2'000;    // reading what follows a refusal, so the answer arrives
  // What the socket reads ahead of the parser: one request of the largest
  // size and some of the next.
  qint64 readBuffer = 128 * 1024;
  // A client that does not read its answers is dropped at this much unsent.
  qint64 maxUnsent = 1024 * 1024;
};

// A refusal the gate sends itself: the status and a message for a person.
struct GateAnswer {
  int status = 0;  // 0: let the request go on
  std::string message;
  std::string body;  // set: the answer's JSON body as it stands (else one made of message)
};

struct GateCounters {
  uint64_t accepted = 0;
  uint64_t refusedAddressFull = 0;  // the address held its share already
  uint64_t refusedServerFull = 0;   // every place held by a live WebSocket
  uint64_t evicted = 0;             // closed to make room
  uint64_t headTooLarge = 0;        // 431
  uint64_t bodyTooLarge = 0;        // 413
  uint64_t timedOut = 0;            // 408
  uint64_t malformed = 0;           // 400, 411
  uint64_t idleClosed = 0;
};

class WebGate : public QTcpServer {
  Q_OBJECT
 public:
  explicit WebGate(const GateLimits& limits = {}, QObject* parent = nullptr);
  ~WebGate() override;

  // HTTPS: every connection is a TLS server socket with this configuration.
  void SetTls(const QSslConfiguration& configuration) { tls_ = configuration; }
  // Asked for every WebSocket upgrade head before it goes on: an answer with
  // a status refuses it.
  using UpgradeCheck = std::function<GateAnswer(const RequestHead& head, const QHostAddress& peer)>;
  void SetUpgradeCheck(UpgradeCheck check) { upgradeCheck_ = std::move(check); }

  size_t Connections() const { return conns_.size(); }
  size_t ConnectionsFrom(const QHostAddress& address) const;
  size_t LiveConnections() const;
  const GateCounters& Counters() const { return counters_; }
  const GateLimits& Limits() const { return limits_; }

  // The body text the gate's refusals carry (JSON with a message).
  static QByteArray AnswerBytes(int status, const std::string& message, const std::string& json = {});

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  struct Conn {
    uint64_t id = 0;
    RequestFramer framer;
    qint64 seen = 0;           // unread bytes at the front already framed
    int64_t lastByteMs = 0;
    int64_t requestStartMs = -1;  // the first byte of a request under way
    bool handedOver = false;
    bool live = false;            // became a WebSocket
    bool lingering = false;       // refused: reading and dropping until it ends
    int64_t lingerUntilMs = 0;
    bool shutDownSent = false;
    // The client asked to close after this answer (Connection: close,
    // HTTP/1.0): the connection ends once the answer is out.
    bool closeWhenAnswered = false;
  };

  void BeforeRead(QTcpSocket* socket);
  void AfterRead(QTcpSocket* socket);
  void HandOver(QTcpSocket* socket, Conn& conn);
  void Refuse(QTcpSocket* socket, Conn& conn, int status, const std::string& message, const std::string& body = {});
  void Drain(QTcpSocket* socket, Conn& conn);
  void Written(QTcpSocket* socket);
  void Sweep();
  void Forget(QTcpSocket* socket);
  // A connection is closed to make room for a newcomer.
  void Evict(uint64_t id);

  GateLimits limits_;
  std::optional<QSslConfiguration> tls_;
  UpgradeCheck upgradeCheck_;
  std::unordered_map<QTcpSocket*, Conn> conns_;
  Admission admission_;
  std::unordered_map<uint64_t, QTcpSocket*> byId_;
  QTimer* sweep_ = nullptr;
  uint64_t nextId_ = 1;
  GateCounters counters_;
};

}  // namespace quibrano

// The web page and the HTTP API, on Qt's HTTP server behind our own gate
// (WebGate), in the program's event loop. It knows the program only through
// a WebBackend. Logins take the remote password and share the remote
// server's guard against guessing; what happens (listening, logins,
// lockouts, refusals) is journaled in the category "quibrano.web".
#pragma once

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "snapshot.h"
#include "webgate.h"
#include "websessions.h"

class QWebSocket;

namespace quibrano {

class LoginGuard;
struct LockoutEnd;
class WebBackend;

struct WebOptions {
  uint16_t port = 8080;  // 0: off
  // Where it listens ("127.0.0.1", "::1", "192.0.2.1"); empty: every
  // interface. Without a password anything but loopback becomes loopback.
  std::string listen = "127.0.0.1";
  std::string cert;  // both set: HTTPS
  std::string key;
  std::string tokenFile;
  std::string language = "de";  // the page's language at first: de or en
  GateLimits limits;
};

// What the web server itself counts, for /metrics and tests.
struct WebCounters {
  uint64_t requests = 0;
  uint64_t loginsOk = 0;
  uint64_t loginsFailed = 0;
  uint64_t lockouts = 0;
};

// Whether a request comes from this machine and was addressed to it: the
// peer is loopback and the Host it names is loopback or localhost. A page of
// another site whose name resolves to 127.0.0.1 (DNS rebinding) names its own
// host, so it fails the second half.
bool FromThisMachine(const QHostAddress& peer, const QByteArray& host);

class WebServer : public QAbstractHttpServer {
  Q_OBJECT
 public:
  WebServer(WebBackend& backend, LoginGuard& guard, QObject* parent = nullptr);
  ~WebServer() override;

  // Listens as options say; a port that is taken is tried again every
  // kRetryMs (and said once). With cert or key set it serves HTTPS only:
  // false, with the reason journaled, when the files cannot serve (missing,
  // unreadable, a passphrase, a key of another certificate); they are read
  // again every kRetryMs, and once they serve, the page listens. While it
  // listens, changed files are taken (a renewal) when they serve.
  bool Start(const WebOptions& options);
  static constexpr int kRetryMs = 5000;

  bool Listening() const;
  uint16_t Port() const;            // 0 while not listening
  QHostAddress Address() const;     // where it listens
  bool Https() const { return https_; }
  size_t LiveClients() const { return live_.size(); }
  size_t Sessions() const { return sessions_.Count(); }
  const WebGate* Gate() const { return gate_; }
  const WebCounters& Counters() const { return counters_; }

  // The page's files as they are served (for tests and the benchmark).
  static QByteArray Resource(const QString& name);

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  struct Reply;
  struct Caller;

  // When a file was last changed, and its size: -1 when it is not there.
  using FileStamp = std::pair<qint64, qint64>;
  static FileStamp StampOf(const std::string& path);
  bool TryListen();
  bool LoadCertificate();
  void CheckCertificate();
  Reply Route(const QHttpServerRequest& request, const Caller& caller);
  Reply Login(const QHttpServerRequest& request, const Caller& caller);
  Reply Logout(const Caller& caller);
  Reply RelayCommand(const QString& number, const QHttpServerRequest& request, const Caller& caller);
  Reply Journal(const QHttpServerRequest& request);
  Reply ConfigEdit(const QStringList& parts, const QHttpServerRequest& request, const Caller& caller);
  Reply Metrics();
  Caller Identify(const QHttpServerRequest& request) const;
  // An upgrade to the live WebSocket, vetted before Qt takes it.
  GateAnswer VetUpgrade(const RequestHead& head, const QHostAddress& peer);
  void TakeWebSockets();
  void Broadcast(const QByteArray& message);
  void SendState();
  void Tidy();
  void JournalLockoutEnd(const LockoutEnd& end);
  void Write(const QHttpServerRequest& request, QTcpSocket* socket, const Reply& reply);

  WebBackend& backend_;
  LoginGuard& guard_;
  WebOptions options_;
  WebGate* gate_ = nullptr;
  WebSessions sessions_;
  std::string token_;  // from token_file; empty: no scripts' token
  bool https_ = false;
  QHostAddress address_;
  QTimer retry_;
  QTimer tidy_;
  bool retrySaid_ = false;
  bool tlsReady_ = false;
  std::string tlsSaid_;  // the certificate problem journaled last
  std::pair<FileStamp, FileStamp> certStamp_;
  QTimer reload_;
  // Live clients and the session each came with ("" for the token).
  std::map<QWebSocket*, std::string> live_;
  std::map<QWebSocket*, qint64> unsent_;
  // The state the live clients were sent last, without its seconds.
  std::optional<Snapshot> lastSent_;
  WebCounters counters_;
};

}  // namespace quibrano

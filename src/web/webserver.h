// The web page and the HTTP API, on Qt's HTTP server behind our own gate
// (WebGate), in the program's event loop: a thin transport that turns Qt's
// requests into WebRequest values for the program's side (WebApi) and its
// answers back, and keeps the live WebSocket clients. What happens
// (listening, certificates) is journaled in the category "quibrano.web".
#pragma once

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QTimer>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "webapi.h"
#include "webgate.h"

class QWebSocket;

namespace quibrano {

class LoginGuard;
class WebBackend;

struct WebOptions {
  uint16_t port = 8080;  // 0: off
  // Where it listens ("127.0.0.1", "::1", "192.0.2.1"); empty: every
  // interface. Without a password anything but loopback becomes loopback.
  std::string listen = "127.0.0.1";
  std::string cert;  // both set: HTTPS
  std::string key;
  std::string tokenFile;
  std::string viewerTokenFile;
  std::string sessionsFile;  // set: sessions survive a restart there
  std::string language = "de";  // the page's language at first: de or en
  GateLimits limits;
};

bool FromThisMachine(const QHostAddress& peer, const QByteArray& host);

class WebServer : public QAbstractHttpServer, public WebTransport {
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
  size_t LiveClients() const { return sockets_.size(); }
  size_t Sessions() const { return api_.Sessions(); }
  const WebGate* Gate() const { return gate_; }
  const WebCounters& Counters() const { return api_.Counters(); }
  WebApi& Api() { return api_; }

  // The page's files as they are served (for tests and the benchmark).
  static QByteArray Resource(const QString& name);

  // WebTransport
  void Broadcast(std::shared_ptr<const std::string> message) override;
  void CloseLive(LiveClientId client, std::string reason) override;
  WebTransportFigures Figures() const override;

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  // When a file was last changed, and its size: -1 when it is not there.
  using FileStamp = std::pair<qint64, qint64>;
  static FileStamp StampOf(const std::string& path);
  bool TryListen();
  bool LoadCertificate();
  void CheckCertificate();
  // An upgrade to the live WebSocket, vetted before Qt takes it.
  GateAnswer VetUpgrade(const RequestHead& head, const QHostAddress& peer);
  void TakeWebSockets();
  void Write(const QHttpServerRequest& request, QTcpSocket* socket, const WebReply& reply);
  void Drop(QWebSocket* socket);

  WebBackend& backend_;
  WebApi api_;
  WebOptions options_;
  WebGate* gate_ = nullptr;
  bool https_ = false;
  QHostAddress address_;
  QTimer retry_;
  bool retrySaid_ = false;
  bool tlsReady_ = false;
  std::string tlsSaid_;  // the certificate problem journaled last
  std::pair<FileStamp, FileStamp> certStamp_;
  QTimer reload_;
  // Upgrades the program accepted, by their Sec-WebSocket-Key, until Qt
  // hands over their socket: the client's number and its first message.
  struct Pending {
    LiveClientId client = 0;
    std::string first;
    int64_t sinceMs = 0;
  };
  std::map<std::string, Pending> pending_;
  LiveClientId nextClient_ = 1;
  struct Live {
    LiveClientId client = 0;
    qint64 unsent = 0;
  };
  std::map<QWebSocket*, Live> sockets_;
};

}  // namespace quibrano

#include "remoteserver.h"

#include <poll.h>
#include <sys/socket.h>

#include <QHostAddress>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <map>
#include <string_view>
#include <vector>

#include "address.h"
#include "clock.h"
#include "journaltext.h"
#include "linefold.h"
#include "remoteprotocol.h"
#include "store.h"

#include "logcategories.h"

namespace quibrano {
namespace {

// "192.0.2.7:50123", "[2001:db8::7]:50123".
QString PeerText(const QHostAddress& address, quint16 port) {
  const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                           ? QStringLiteral("[%1]").arg(address.toString())
                           : address.toString();
  return QStringLiteral("%1:%2").arg(host).arg(port);
}

// True when the peer has closed or reset a connection whose socket has not
// yet reported it: such a connection is over and holds no place.
bool PeerGone(const QTcpSocket* socket) {
  const auto fd = static_cast<int>(socket->socketDescriptor());
  if (fd < 0) return true;
  pollfd p{.fd = fd, .events = POLLRDHUP, .revents = 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// What a line calls the address (or IPv6 network) a record is kept for.
QString RecordText(const std::string& key) {
  const QString text = QString::fromStdString(key);
  return text.endsWith(QStringLiteral("/64")) ? QStringLiteral("network ") + text : QStringLiteral("address ") + text;
}

int64_t NowMs() { return GetClock().MonotonicMs(); }

}  // namespace

// The protocol reports to the window through this class, which journals
// what the window's Remote box shows in its tooltip.
class RemoteServer::Impl : public RemoteSockets, private RemoteView {
 public:
  Impl(RemoteServer& owner, Store& store, RemoteView& view)
      : owner_(owner), store_(store), view_(view), protocol_(store, static_cast<RemoteView&>(*this), *this) {
    QObject::connect(&server_, &QTcpServer::newConnection, &owner_, [this] { AcceptAll(); });
    retry_.setSingleShot(true);
    retry_.setInterval(kRetryOpenMs);
    QObject::connect(&retry_, &QTimer::timeout, &owner_, [this] { Report(protocol_.Retry()); });
    tidy_.setInterval(kTidyMs);
    QObject::connect(&tidy_, &QTimer::timeout, &owner_, [this] { Tidy(); });
  }

  // The window may already be gone: sockets are shut without telling it.
  ~Impl() override {
    server_.close();
    for (auto& [id, conn] : sockets_) {
      QObject::disconnect(conn.socket, nullptr, &owner_, nullptr);
      conn.socket->abort();
      delete conn.socket;
    }
  }

  void SwitchChanged(bool on) {
    if (on) {
      Report(protocol_.SwitchedOn());
      return;
    }
    retry_.stop();
    protocol_.SwitchedOff();
  }

  void Close() { Report(protocol_.Close()); }

  void Release() {
    retry_.stop();
    protocol_.Release();
  }

  void SetListenAddress(const std::string& address) { listenAddress_ = address; }
  void SetRetryOpen(bool on) { protocol_.SetRetryOpen(on); }

  bool IsListening() const { return server_.isListening(); }
  uint16_t ListeningPort() const { return server_.isListening() ? server_.serverPort() : 0; }
  bool RetryPending() const { return protocol_.RetryPending(); }
  int ConnectionCount() const { return static_cast<int>(sockets_.size()); }
  uint64_t PasswordComparisons() const { return protocol_.PasswordComparisons(); }
  size_t AddressRecords() const { return protocol_.GuessRecords() + fold_.Addresses(); }
  LoginGuard& Guard() { return protocol_.Guard(); }

  int64_t BufferedBytes() const {
    int64_t total = 0;
    for (const auto& [id, conn] : sockets_) total += conn.socket->bytesAvailable() + conn.socket->bytesToWrite();
    return total;
  }

  // --- RemoteSockets ---------------------------------------------------------

  bool Listen(uint16_t port, std::string& why) override {
    QHostAddress address(QHostAddress::Any);
    if (!listenAddress_.empty() && !address.setAddress(QString::fromStdString(listenAddress_))) {
      why = "the listen address \"" + listenAddress_ + "\" is not an IP address";
      return false;
    }
    if (server_.listen(address, port)) return true;
    // Most often another instance on this machine given the same port.
    why = server_.serverError() == QAbstractSocket::AddressInUseError
              ? "the port is busy (another program, or another instance, listens on it)"
              : server_.errorString().toStdString();
    return false;
  }

  void StopListening() override { server_.close(); }

  void CloseConnection(ConnectionId id) override { Forget(id, "disconnected by the server"); }

 private:
  // Lockouts that ended and minutes of folded lines that are over are told
  // about once a second, while there is any to tell.
  static constexpr int kTidyMs = 1000;

  struct Conn {
    QTcpSocket* socket = nullptr;
    QString peer;
    std::string key;  // AddressKey of its address
  };

  // --- RemoteView, as the protocol calls it -----------------------------------

  void ShowClients(int connected) override { view_.ShowClients(connected); }
  void SwitchRemoteOff() override { view_.SwitchRemoteOff(); }
  void ShowDropWaiting(int clients) override {
    if (clients > 0 && dropShown_ == 0) {
      qCInfo(lcRemote).noquote() << "Remote switched off:" << QString::fromStdString(DropWaitingText(clients));
    } else if (clients == 0 && dropShown_ > 0 && protocol_.Listening()) {
      qCInfo(lcRemote).noquote() << "every client has left after Remote was switched off: the server closes";
    }
    dropShown_ = clients;
    view_.ShowDropWaiting(clients);
  }

  // --- The journal ------------------------------------------------------------

  // The kinds of lines a flood could write without end, each folded on its
  // own.
  static constexpr const char* kConnectionLines = "connection lines";
  static constexpr const char* kFailedLogins = "failed logins";
  static constexpr const char* kLockouts = "lockouts";

  // A line of kind about key: written, or only counted when the kind or the
  // address has had its share of lines this minute.
  bool MayWrite(const char* kind, const std::string& key) {
    const bool write = fold_.Take(kind, key, NowMs());
    StartTidy();
    return write;
  }

  bool MayLog(RemoteEvent event, const std::string& key) {
    switch (event) {
      case RemoteEvent::TooLong: return MayWrite(kConnectionLines, key);  // it ends the connection
      case RemoteEvent::LoginFailed: return MayWrite(kFailedLogins, key);
      case RemoteEvent::LockedOut: return MayWrite(kLockouts, key);
      case RemoteEvent::LoginOk:
      case RemoteEvent::LoginWhileLockedOut:
      case RemoteEvent::None: break;
    }
    return true;
  }

  void StartTidy() {
    if (!tidy_.isActive()) tidy_.start();
  }

  void Tidy() {
    for (const LockoutEnd& end : protocol_.Expire()) LogLockoutEnd(end);
    for (const LineFold::Folded& folded : fold_.Due(NowMs())) {
      const std::string from = !folded.address.empty() ? folded.address
                               : folded.moreAddresses
                                   ? "more than " + GroupedNumber(LineFold::kMaxAddresses) + " addresses"
                                   : GroupedNumber(folded.addresses) + " addresses";
      qCInfo(lcRemote).noquote() << QString::fromStdString(FoldedLinesText(
          folded.kind, folded.lines, from, LineFold::kLinesPerKind, LineFold::kLinesPerAddress));
    }
    if (protocol_.GuessRecords() == 0 && fold_.Followed() == 0) tidy_.stop();
  }

  static void LogLockoutEnd(const LockoutEnd& end) {
    qCInfo(lcRemote).noquote() << QStringLiteral("%1: lockout of %2 s ended; %3 logins refused during it")
                                      .arg(RecordText(end.address))
                                      .arg(end.lockoutMs / 1000)
                                      .arg(end.refused);
  }

  void Report(const OpenResult& result) {
    if (result.kind == OpenResult::Opened) {
      lastFailure_.clear();
      qCInfo(lcRemote).noquote() << "remote server listening on port" << result.port
                                 << (listenAddress_.empty() ? QStringLiteral("on every interface")
                                                            : "at " + QString::fromStdString(listenAddress_));
      if (store_.Password.empty())
        qCWarning(lcRemote).noquote() << "the remote password is empty: anyone who can reach port" << result.port
                                      << "can switch the relays";
      return;
    }
    if (result.kind != OpenResult::Failed) return;
    // A retry that fails for the same reason as the last one says nothing.
    if (!result.retrying || result.why != lastFailure_) {
      QString text = result.port != 0 ? QStringLiteral("remote server cannot listen on port %1: ").arg(result.port)
                                      : QStringLiteral("remote server cannot listen: ");
      text += QString::fromStdString(result.why);
      text += result.retrying ? QStringLiteral("; trying again every %1 s").arg(kRetryOpenMs / 1000)
                              : QStringLiteral("; Remote is switched off");
      qCWarning(lcRemote).noquote() << text;
    }
    lastFailure_ = result.retrying ? result.why : std::string();
    if (result.retrying) retry_.start();
  }

  void AcceptAll() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      // Set before the event loop runs again, so the socket never buffers
      // more than one receive.
      socket->setReadBufferSize(static_cast<qint64>(kMaxMessageBytes));
      const QHostAddress address(QString::fromStdString(PlainAddress(socket->peerAddress().toString().toStdString())));
      const QString peer = PeerText(address, socket->peerPort());
      const std::string text = address.toString().toStdString();
      const std::string key = AddressKey(text);
      const ConnectionId id = nextId_++;
      // Known before the protocol decides, so an eviction it makes finds it.
      ConnectResult result = protocol_.Connect(id, text);
      // Places may be held by peers that left in the same moment; their
      // leaving is read first, then the newcomer asks again.
      if (result.verdict != ConnectVerdict::Accepted && DropGone(result.verdict == ConnectVerdict::AddressFull ? &key : nullptr))
        result = protocol_.Connect(id, text);
      if (result.evicted && MayWrite(kConnectionLines, key))
        qCInfo(lcRemote).noquote() << "all" << kMaxConnections << "places taken: closed the longest idle client"
                                   << "to make room for" << peer;
      if (result.verdict != ConnectVerdict::Accepted) {
        if (MayWrite(kConnectionLines, key)) {
          if (result.verdict == ConnectVerdict::AddressFull)
            qCWarning(lcRemote).noquote() << peer << "refused:" << kMaxConnectionsPerAddress
                                          << "connections from this address already";
          else
            qCWarning(lcRemote).noquote() << peer << "refused: every place is held by a logged-in client";
        }
        socket->abort();
        socket->deleteLater();
        continue;
      }
      SetKeepAlive(static_cast<int>(socket->socketDescriptor()));
      sockets_.emplace(id, Conn{socket, peer, key});
      QObject::connect(socket, &QTcpSocket::readyRead, &owner_, [this, id] { Read(id); });
      QObject::connect(socket, &QTcpSocket::disconnected, &owner_, [this, id] { Drop(id); });
      if (MayWrite(kConnectionLines, key)) qCInfo(lcRemote).noquote() << peer << "connected";
      Send(id, result.greeting);
    }
  }

  void Read(ConnectionId id) {
    const auto it = sockets_.find(id);
    if (it == sockets_.end()) return;
    const QString peer = it->second.peer;
    const std::string key = it->second.key;
    const QByteArray bytes = it->second.socket->read(static_cast<qint64>(kMaxMessageBytes));
    if (bytes.isEmpty()) return;
    const ReceiveResult result =
        protocol_.Receive(id, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    if (result.lockoutEnded) LogLockoutEnd(*result.lockoutEnded);
    if (MayLog(result.event, key)) Log(peer, key, result);
    if (protocol_.GuessRecords() > 0) StartTidy();
    if (!result.reply.empty()) Send(id, result.reply);
    if (result.drop) Drop(id);
    if (result.relayWord) emit owner_.relayWordAsked(*result.relayWord, peer);
    emit owner_.MessageHandled();
  }

  static void Log(const QString& peer, const std::string& key, const ReceiveResult& result) {
    switch (result.event) {
      case RemoteEvent::LoginOk: qCInfo(lcRemote).noquote() << peer << "logged in"; break;
      case RemoteEvent::LoginFailed: qCWarning(lcRemote).noquote() << peer << "login failed: wrong password"; break;
      case RemoteEvent::LockedOut:
        qCWarning(lcRemote).noquote() << peer << "login failed: wrong password;" << kFailuresToLockOut
                                      << "wrong passwords within" << kFailureWindowMs / 60000 << "minutes,"
                                      << RecordText(key) << "locked out for" << result.lockoutMs / 1000 << "s";
        break;
      case RemoteEvent::TooLong:
        qCInfo(lcRemote).noquote() << peer << "dropped: a message of" << kMaxMessageBytes << "bytes or more";
        break;
      // Not logged one by one: a locked-out guesser would fill the log.
      // They are counted, and told when the lockout ends.
      case RemoteEvent::LoginWhileLockedOut:
      case RemoteEvent::None: break;
    }
  }

  void Send(ConnectionId id, const std::string& text) {
    const auto it = sockets_.find(id);
    if (it == sockets_.end()) return;
    QTcpSocket* socket = it->second.socket;
    socket->write(text.data(), static_cast<qint64>(text.size()));
    socket->flush();
    if (socket->bytesToWrite() > kMaxUnsentBytes) Drop(id);
  }

  // Drops the connections (of key, or all) whose peers have gone unnoticed;
  // true when there was one.
  bool DropGone(const std::string* key) {
    std::vector<ConnectionId> gone;
    for (const auto& [id, conn] : sockets_)
      if ((key == nullptr || conn.key == *key) && PeerGone(conn.socket)) gone.push_back(id);
    for (const ConnectionId id : gone) Drop(id);
    return !gone.empty();
  }

  // A connection ended from its side, or broke a bound: the socket goes and
  // the protocol hears of it once.
  void Drop(ConnectionId id) {
    if (Forget(id, "disconnected")) protocol_.Disconnect(id);
  }

  // The socket of a connection goes, with a journal line; false when it was
  // gone already.
  bool Forget(ConnectionId id, const char* how) {
    const auto it = sockets_.find(id);
    if (it == sockets_.end()) return false;
    const Conn conn = it->second;
    sockets_.erase(it);
    QObject::disconnect(conn.socket, nullptr, &owner_, nullptr);
    conn.socket->flush();
    conn.socket->abort();
    conn.socket->deleteLater();
    if (MayWrite(kConnectionLines, conn.key)) qCInfo(lcRemote).noquote() << conn.peer << how;
    return true;
  }

  RemoteServer& owner_;
  const Store& store_;
  RemoteView& view_;
  RemoteProtocol protocol_;
  LineFold fold_;
  int dropShown_ = 0;
  QTcpServer server_;
  QTimer retry_;
  QTimer tidy_;
  std::map<ConnectionId, Conn> sockets_;
  ConnectionId nextId_ = 1;
  std::string listenAddress_;
  std::string lastFailure_;
};

RemoteServer::RemoteServer(Store& store, RemoteView& view, QObject* parent)
    : QObject(parent), impl_(std::make_unique<Impl>(*this, store, view)) {}

RemoteServer::~RemoteServer() = default;

void RemoteServer::SwitchChanged(bool on) { impl_->SwitchChanged(on); }
void RemoteServer::Close() { impl_->Close(); }
void RemoteServer::Release() { impl_->Release(); }
void RemoteServer::SetListenAddress(const std::string& address) { impl_->SetListenAddress(address); }
void RemoteServer::SetRetryOpen(bool on) { impl_->SetRetryOpen(on); }
bool RemoteServer::IsListening() const { return impl_->IsListening(); }
uint16_t RemoteServer::ListeningPort() const { return impl_->ListeningPort(); }
bool RemoteServer::RetryPending() const { return impl_->RetryPending(); }
int RemoteServer::ConnectionCount() const { return impl_->ConnectionCount(); }
int64_t RemoteServer::BufferedBytes() const { return impl_->BufferedBytes(); }
uint64_t RemoteServer::PasswordComparisons() const { return impl_->PasswordComparisons(); }
size_t RemoteServer::AddressRecords() const { return impl_->AddressRecords(); }
LoginGuard& RemoteServer::Guard() { return impl_->Guard(); }

}  // namespace quibrano

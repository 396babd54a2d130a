// The remote control protocol without sockets: what the server answers, which
// state it moves to, when it listens, which connection it drops, and which
// client address is locked out. The socket adapter (RemoteServer) only moves
// bytes and logs what this class reports; a fuzzer drives it directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admission.h"
#include "loginguard.h"
#include "remoteview.h"
#include "store.h"

namespace quibrano {

using ConnectionId = uint64_t;

// One receive delivers at most this many bytes. No command is this long (a
// password would have to be longer than 4090 bytes), so a receive that fills
// the bound is part of an over-long message, and its connection is dropped.
constexpr size_t kMaxMessageBytes = 4096;
// Places for connections. When all are taken, a new connection replaces the
// longest-idle one that is not logged in, so idle or vanished peers can never
// lock everybody out.
constexpr size_t kMaxConnections = 256;
// One address cannot take more than this many places.
constexpr size_t kMaxConnectionsPerAddress = 16;
// A client that never reads its replies is dropped once this much is unsent.
constexpr int64_t kMaxUnsentBytes = 64 * 1024;

// The server port from RemotePort: 1..65535, anything else has none (never
// cut to 16 bits).
std::optional<uint16_t> ListenPortFrom(std::string_view portText);

// True when ParseInteger takes at least one digit from text (after leading
// blanks and a sign or a hexadecimal prefix).
bool HasNumber(std::string_view text);

// What the protocol asks of the sockets underneath.
class RemoteSockets {
 public:
  virtual ~RemoteSockets() = default;
  // Starts listening on port; false with the reason when that is refused.
  virtual bool Listen(uint16_t port, std::string& why) = 0;
  virtual void StopListening() = 0;
  // Ends one connection at once. The protocol has already forgotten it, so
  // no Disconnect is to be reported for it.
  virtual void CloseConnection(ConnectionId id) = 0;
};

// What a receive did, beyond its reply, for the server's log.
enum class RemoteEvent {
  None,
  LoginOk,
  LoginFailed,         // a wrong password
  LockedOut,           // a wrong password that locked its address out
  LoginWhileLockedOut, // "Pass:" during a lockout, answered without comparing
  TooLong,             // an over-long message: the connection is dropped
};

struct ReceiveResult {
  std::string reply = {};  // sent as it stands; empty: nothing is sent
  bool drop = false;  // close this connection
  // The relay word a logged-in client asked for; whoever owns the relays
  // sets it (the protocol only decides whether the number counts).
  std::optional<uint8_t> relayWord = std::nullopt;
  RemoteEvent event = RemoteEvent::None;
  int64_t lockoutMs = 0;  // with LockedOut: how long
  // A login came after its address's lockout ended but before Expire()
  // told of the end: told here, ahead of the login's own event.
  std::optional<LockoutEnd> lockoutEnded = std::nullopt;
};

enum class ConnectVerdict {
  Accepted,
  AddressFull,  // the address holds its share of places already
  ServerFull,   // every place is held by a logged-in connection
};

struct ConnectResult {
  ConnectVerdict verdict = ConnectVerdict::Accepted;
  std::string greeting;  // with Accepted: sent at once
  // A connection closed to make room (already closed through RemoteSockets).
  std::optional<ConnectionId> evicted;
  std::string evictedAddress;
};

// What a switch-on, close or retry did about listening.
struct OpenResult {
  enum Kind { Unchanged, Opened, Failed } kind = Unchanged;
  uint16_t port = 0;      // with Opened, and with Failed when the port was valid
  std::string why;        // with Failed
  bool retrying = false;  // with Failed: the switch stays on and Retry() is due
};

// The server's state around the store: logins belong to connections (a
// correct "Pass:" logs in the connection that sent it, only numbers from a
// logged-in connection ask for a relay word). store.RemoteState shows the drop
// sequence while one runs (DropRequested while some client has not yet been
// refused, Refused when every connected client has, ClosePending when none is
// left), otherwise LoggedIn while any connection is logged in, else Idle.
class RemoteProtocol {
 public:
  RemoteProtocol(Store& store, RemoteView& view, RemoteSockets& sockets);

  // With retry on, an open that fails leaves the switch on and the caller
  // calls Retry() later (the headless program: nobody could tick it again).
  void SetRetryOpen(bool on) { retryOpen_ = on; }

  // The Remote switch went on: listen on the port from store.RemotePort.
  // While the server still listens for a drop, the same port lets the drop
  // go on (the server reopens when it closes); another port fails.
  OpenResult SwitchedOn();
  // The Remote switch went off: close now, or start the drop sequence when
  // clients are connected.
  void SwitchedOff();
  // The close of the second tick (and any other): stops listening, drops
  // every client and ends the drop sequence; with the switch on, the server
  // opens again at once.
  OpenResult Close();
  // Closes for good; nothing opens afterwards.
  void Release();
  // Another try of an open that failed with retrying.
  OpenResult Retry();

  // A connection was accepted from address (without port).
  ConnectResult Connect(ConnectionId id, const std::string& address);
  // One receive on a connection, taken whole.
  ReceiveResult Receive(ConnectionId id, std::string_view message);
  // A connection ended on its own or was dropped by the server. Ids that are
  // unknown (already gone) are ignored.
  void Disconnect(ConnectionId id);

  bool Listening() const { return listening_; }
  uint16_t Port() const { return listening_ ? port_ : 0; }
  bool SwitchOn() const { return switchOn_; }
  bool RetryPending() const { return retryPending_; }
  size_t Connections() const { return connections_.size(); }
  bool IsLoggedIn(ConnectionId id) const;
  // Passwords compared so far: what a guessing client gets out of the server.
  uint64_t PasswordComparisons() const { return comparisons_; }
  bool LockedOut(const std::string& address) const;
  // Password records held (one per AddressKey).
  size_t GuessRecords() const { return guard_.Records(); }
  // The guard its logins go through; the web page's logins share it.
  LoginGuard& Guard() { return guard_; }
  // Lockouts that have ended and were not told yet, in the order they
  // ended; records that no longer matter are forgotten. Called about once a
  // second while GuessRecords() is not 0.
  std::vector<LockoutEnd> Expire();
  // While a drop runs: the clients it waits for (0 outside a drop).
  size_t DropWaitingFor() const { return dropping_ ? connections_.size() : 0; }

 private:
  struct Connection {
    std::string address;
    std::string key;  // AddressKey(address)
    bool loggedIn = false;
    bool refused = false;  // answered "nolegal" by the drop sequence
  };
  OpenResult TryOpen();
  OpenResult Fail(std::optional<uint16_t> port, std::string why);
  void CloseServer();
  ReceiveResult Password(ConnectionId id, Connection& conn, std::string_view message);
  void ShowState();

  Store& store_;
  RemoteView& view_;
  RemoteSockets& sockets_;
  std::map<ConnectionId, Connection> connections_;
  Admission admission_{{.perAddress = kMaxConnectionsPerAddress, .total = kMaxConnections}};
  LoginGuard guard_;
  bool listening_ = false;
  uint16_t port_ = 0;
  bool switchOn_ = false;
  bool dropping_ = false;
  bool retryOpen_ = false;
  bool retryPending_ = false;
  bool released_ = false;
  size_t clientsShown_ = 0;
  size_t dropShown_ = 0;
  uint64_t comparisons_ = 0;
};

}  // namespace quibrano

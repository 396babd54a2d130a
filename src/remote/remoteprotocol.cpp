#include "remoteprotocol.h"

#include <algorithm>

#include "clock.h"
#include "parseinteger.h"
#include "store.h"

namespace quibrano {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int64_t NowMs() { return GetClock().MonotonicMs(); }

}  // namespace

std::optional<uint16_t> ListenPortFrom(std::string_view portText) {
  const int32_t port = ParseInteger(portText);
  if (port < 1 || port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

bool HasNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i == text.size()) return false;
  const char c = text[i];
  if (c == '-' || c == '+') return i + 1 < text.size() && IsDigit(text[i + 1]);
  if (const size_t prefix = HexPrefixLength(text.substr(i)))
    return i + prefix < text.size() && DigitValue(text[i + prefix], 16) >= 0;
  return IsDigit(c);
}

RemoteProtocol::RemoteProtocol(Store& store, RemoteView& view, RemoteSockets& sockets)
    : store_(store), view_(view), sockets_(sockets) {}

OpenResult RemoteProtocol::SwitchedOn() {
  if (released_) return {};
  switchOn_ = true;
  if (!listening_) return TryOpen();
  // Still listening for a drop: the same port lets it go on, and the server
  // opens again when the drop closes it. The facility refuses another port.
  const auto port = ListenPortFrom(store_.RemotePort);
  if (port == port_) return {};
  CloseServer();
  return Fail(port, "the server is still open on port " + std::to_string(port_) + " for connected clients");
}

void RemoteProtocol::SwitchedOff() {
  switchOn_ = false;
  retryPending_ = false;
  if (connections_.empty()) {
    CloseServer();
    return;
  }
  if (dropping_) return;
  dropping_ = true;
  for (auto& [id, conn] : connections_) {
    conn.loggedIn = false;
    conn.refused = false;
    admission_.Keep(id, false);
  }
  ShowState();
}

OpenResult RemoteProtocol::Close() {
  CloseServer();
  if (switchOn_ && !released_) return TryOpen();
  return {};
}

void RemoteProtocol::Release() {
  released_ = true;
  switchOn_ = false;
  retryPending_ = false;
  CloseServer();
}

OpenResult RemoteProtocol::Retry() {
  if (!retryPending_ || !switchOn_ || listening_ || released_) return {};
  return TryOpen();
}

OpenResult RemoteProtocol::TryOpen() {
  const auto port = ListenPortFrom(store_.RemotePort);
  if (!port) return Fail(port, "\"" + store_.RemotePort + "\" is not a port from 1 to 65535");
  std::string why;
  if (!sockets_.Listen(*port, why)) return Fail(port, why);
  listening_ = true;
  port_ = *port;
  retryPending_ = false;
  OpenResult opened;
  opened.kind = OpenResult::Opened;
  opened.port = *port;
  return opened;
}

OpenResult RemoteProtocol::Fail(std::optional<uint16_t> port, std::string why) {
  OpenResult result{.kind = OpenResult::Failed, .port = port.value_or(0), .why = std::move(why)};
  // Only a port that may come free is worth trying again; a text that is no
  // port stays one until somebody changes it.
  if (retryOpen_ && port) {
    retryPending_ = true;
    result.retrying = true;
    return result;
  }
  // Unticking the box runs its handling again (SwitchedOff), which finds
  // nothing left to do.
  switchOn_ = false;
  retryPending_ = false;
  view_.SwitchRemoteOff();
  return result;
}

void RemoteProtocol::CloseServer() {
  if (listening_) sockets_.StopListening();
  listening_ = false;
  dropping_ = false;
  // Forgotten first: closing a socket must not find it here again.
  const auto gone = std::move(connections_);
  connections_.clear();
  admission_.Clear();
  for (const auto& [id, conn] : gone) sockets_.CloseConnection(id);
  ShowState();
}

ConnectResult RemoteProtocol::Connect(ConnectionId id, const std::string& address) {
  ConnectResult result;
  const AdmitResult admitted = admission_.Admit(id, address, NowMs());
  if (admitted.verdict == AdmitVerdict::AddressFull) {
    result.verdict = ConnectVerdict::AddressFull;
    return result;
  }
  if (admitted.verdict == AdmitVerdict::ServerFull) {
    result.verdict = ConnectVerdict::ServerFull;
    return result;
  }
  if (admitted.evicted) {
    const auto victim = connections_.find(*admitted.evicted);
    result.evicted = admitted.evicted;
    result.evictedAddress = victim != connections_.end() ? victim->second.address : admitted.evictedKey;
    if (victim != connections_.end()) connections_.erase(victim);
    sockets_.CloseConnection(*result.evicted);
  }
  connections_[id] = Connection{.address = address, .key = AddressKey(address)};
  ShowState();
  result.greeting = "connect";
  return result;
}

ReceiveResult RemoteProtocol::Receive(ConnectionId id, std::string_view message) {
  const auto it = connections_.find(id);
  if (it == connections_.end()) return {};
  Connection& conn = it->second;
  admission_.Active(id, NowMs());
  if (message.size() >= kMaxMessageBytes) return {.reply = {}, .drop = true, .event = RemoteEvent::TooLong};

  // The drop sequence: every client is refused once, then ignored.
  if (dropping_) {
    if (conn.refused) return {};
    conn.refused = true;
    ShowState();
    return {.reply = "nolegal"};
  }
  if (message == "repeat") return {.reply = std::to_string(store_.RelayWord)};
  if (message.starts_with("Pa")) return Password(id, conn, message);
  // Only a number switches: a stray text ("repeat" with a line end, a
  // greeting typed by hand) must not turn every relay off.
  if (!conn.loggedIn || !HasNumber(message)) return {};
  // The low byte of the value, also for negative numbers (-1 gives 255).
  return {.relayWord = static_cast<uint8_t>(static_cast<uint32_t>(ParseInteger(message)) & 0xFFu)};
}

ReceiveResult RemoteProtocol::Password(ConnectionId id, Connection& conn, std::string_view message) {
  const int64_t now = NowMs();
  LoginAdmission admission = guard_.Admit(conn.key, now);
  if (!admission.compare) return {.reply = "nolegal", .event = RemoteEvent::LoginWhileLockedOut};
  ReceiveResult result{.reply = "nolegal", .lockoutEnded = std::move(admission.lockoutEnded)};

  ++comparisons_;
  if (message == "Pass:" + store_.Password) {
    guard_.Succeeded(conn.key);
    conn.loggedIn = true;
    admission_.Keep(id, true);
    ShowState();
    result.reply = "legal";
    result.event = RemoteEvent::LoginOk;
    return result;
  }
  result.event = RemoteEvent::LoginFailed;
  if (const int64_t span = guard_.Failed(conn.key, now)) {
    result.event = RemoteEvent::LockedOut;
    result.lockoutMs = span;
  }
  return result;
}

std::vector<LockoutEnd> RemoteProtocol::Expire() { return guard_.Expire(NowMs()); }

void RemoteProtocol::Disconnect(ConnectionId id) {
  admission_.Leave(id);
  if (connections_.erase(id) == 0) return;
  ShowState();
}

bool RemoteProtocol::IsLoggedIn(ConnectionId id) const {
  const auto it = connections_.find(id);
  return it != connections_.end() && it->second.loggedIn;
}

bool RemoteProtocol::LockedOut(const std::string& address) const {
  return guard_.LockedOut(AddressKey(address), NowMs());
}

void RemoteProtocol::ShowState() {
  if (dropping_) {
    const bool allRefused =
        std::all_of(connections_.begin(), connections_.end(), [](const auto& c) { return c.second.refused; });
    store_.RemoteState = connections_.empty() ? ClosePending : allRefused ? Refused : DropRequested;
  } else {
    const bool any =
        std::any_of(connections_.begin(), connections_.end(), [](const auto& c) { return c.second.loggedIn; });
    store_.RemoteState = any ? LoggedIn : Idle;
  }
  if (connections_.size() != clientsShown_) {
    clientsShown_ = connections_.size();
    view_.ShowClients(static_cast<int>(clientsShown_));
  }
  const size_t waiting = DropWaitingFor();
  if (waiting != dropShown_) {
    dropShown_ = waiting;
    view_.ShowDropWaiting(static_cast<int>(waiting));
  }
}

}  // namespace quibrano

// The remote protocol driven through sequences of server events decoded from
// the input: connects from a handful of addresses, receives, disconnects, the
// Remote switch (ports that open, are busy or invalid), second ticks, the
// clock moving on and retries. A model written here from the protocol rules
// predicts every reply, RemoteState, RelayWord, the indicator and whether the
// server listens; tracked on its own, no connection that has not itself sent
// the right password may ever change RelayWord; and after every event the
// Remote box is ticked exactly when the server listens (or, in retry mode,
// waits to retry).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "clock.h"
#include "fuzzsupport.h"
#include "referenceinteger.h"
#include "remoteprotocol.h"
#include "remoteview.h"
#include "secondtick.h"
#include "store.h"

namespace {

// The store and tick history the input works on; made afresh for every input.
quibrano::Store store;
quibrano::TickHistory history;

using namespace quibrano;
using fuzz::Check;

constexpr size_t kMaxEvents = 4000;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}
  bool Empty() const { return rest_.empty(); }
  uint8_t Byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  std::string Take(size_t n) {
    n = std::min(n, rest_.size());
    std::string taken(rest_.substr(0, n));
    rest_.remove_prefix(n);
    return taken;
  }

 private:
  std::string_view rest_;
};

// What the rules say the server holds.
struct Model {
  struct Conn {
    std::string address;
    bool loggedIn = false;
    bool refused = false;
    int64_t lastMs = 0;
  };
  struct Guesses {
    std::vector<int64_t> failures;
    int lockouts = 0;
    int64_t untilMs = 0;
    bool untold = false;  // a lockout whose end is still to be told
  };

  uint8_t relayWord = 0;
  bool listening = false;
  uint16_t port = 0;
  bool box = false;
  bool dropping = false;
  bool retry = false;
  bool retryPending = false;
  int64_t nowMs = 0;
  std::map<ConnectionId, Conn> open;
  std::map<std::string, Guesses> guesses;

  int32_t RemoteState() const {
    if (dropping) {
      if (open.empty()) return ClosePending;
      for (const auto& [id, c] : open)
        if (!c.refused) return DropRequested;
      return Refused;
    }
    for (const auto& [id, c] : open)
      if (c.loggedIn) return LoggedIn;
    return Idle;
  }
  bool Indicator() const { return !open.empty(); }

  static std::optional<uint16_t> PortOf(const std::string& text) {
    const int32_t p = fuzz::ReferenceParseInteger(text);
    if (p < 1 || p > 65535) return std::nullopt;
    return static_cast<uint16_t>(p);
  }

  void CloseServer() {
    listening = false;
    dropping = false;
    open.clear();
  }
  void Fail(bool validPort) {
    if (retry && validPort) {
      retryPending = true;
    } else {
      box = false;
      retryPending = false;
    }
  }
  void TryOpen(const std::string& portText, bool busy) {
    const auto p = PortOf(portText);
    if (!p || busy) {
      Fail(p.has_value());
      return;
    }
    listening = true;
    port = *p;
    retryPending = false;
  }
  void SwitchOn(const std::string& portText, bool busy) {
    box = true;
    if (!listening) {
      TryOpen(portText, busy);
    } else if (PortOf(portText) != port) {
      CloseServer();
      Fail(PortOf(portText).has_value());
    }
  }
  void SwitchOff() {
    box = false;
    retryPending = false;
    if (open.empty()) {
      CloseServer();
    } else if (!dropping) {
      dropping = true;
      for (auto& [id, c] : open) c.loggedIn = c.refused = false;
    }
  }
  void Tick(const std::string& portText, bool busy) {
    if (RemoteState() != ClosePending) return;
    CloseServer();
    if (box) TryOpen(portText, busy);
  }

  // The greeting, or nothing for a refused connection; evicted names the
  // connection that made room.
  bool Connect(ConnectionId id, const std::string& address, std::optional<ConnectionId>& evicted) {
    const auto same = std::count_if(open.begin(), open.end(), [&](const auto& c) { return c.second.address == address; });
    if (static_cast<size_t>(same) >= kMaxConnectionsPerAddress) return false;
    if (open.size() >= kMaxConnections) {
      std::optional<ConnectionId> victim;
      for (const auto& [cid, c] : open) {
        if (c.loggedIn) continue;
        if (!victim || c.lastMs < open.at(*victim).lastMs) victim = cid;
      }
      if (!victim) return false;
      open.erase(*victim);
      evicted = victim;
    }
    open[id] = Conn{address, false, false, nowMs};
    return true;
  }

  static bool HasDigits(const std::string& m) {
    std::string_view t(m);
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    auto dec = [](std::string_view v, size_t i) { return i < v.size() && v[i] >= '0' && v[i] <= '9'; };
    auto hex = [&](std::string_view v, size_t i) {
      return i < v.size() && (dec(v, i) || (v[i] >= 'a' && v[i] <= 'f') || (v[i] >= 'A' && v[i] <= 'F'));
    };
    if (t.starts_with("-") || t.starts_with("+")) return dec(t, 1);
    if (t.starts_with("$") || t.starts_with("x") || t.starts_with("X")) return hex(t, 1);
    if (t.starts_with("0x") || t.starts_with("0X")) return hex(t, 2);
    return dec(t, 0);
  }

  struct Reply {
    std::string text;
    bool drop = false;
  };

  Reply Receive(ConnectionId id, const std::string& m, const std::string& password) {
    const auto it = open.find(id);
    if (it == open.end()) return {};
    Conn& c = it->second;
    c.lastMs = nowMs;
    if (m.size() >= kMaxMessageBytes) {
      open.erase(it);
      return {{}, true};
    }
    if (dropping) {
      if (c.refused) return {};
      c.refused = true;
      return {"nolegal"};
    }
    if (m == "repeat") return {std::to_string(relayWord)};
    if (m.size() >= 2 && m[0] == 'P' && m[1] == 'a') {
      Guesses& g = guesses[c.address];
      if (nowMs < g.untilMs) return {"nolegal"};
      g.untold = false;  // told with this login's result
      if (m == "Pass:" + password) {
        guesses.erase(c.address);
        c.loggedIn = true;
        return {"legal"};
      }
      g.failures.push_back(nowMs);
      if (g.failures.size() > 5) g.failures.erase(g.failures.begin());
      if (g.failures.size() == 5 && nowMs - g.failures.front() <= 10 * 60 * 1000) {
        g.untilMs = nowMs + std::min<int64_t>(int64_t{60'000} << std::min(g.lockouts, 6), 3'600'000);
        ++g.lockouts;
        g.untold = true;
      }
      return {"nolegal"};
    }
    if (c.loggedIn && HasDigits(m))
      relayWord = static_cast<uint8_t>(static_cast<uint32_t>(fuzz::ReferenceParseInteger(m)) & 0xFFu);
    return {};
  }

  // Lockouts that are over are told once; a record goes ten minutes after
  // its last failure and an hour after its last lockout, whichever is later.
  size_t Expire() {
    size_t told = 0;
    for (auto it = guesses.begin(); it != guesses.end();) {
      Guesses& g = it->second;
      if (nowMs < g.untilMs) {
        ++it;
        continue;
      }
      if (g.untold) ++told;
      g.untold = false;
      const bool failuresOld = g.failures.empty() || nowMs - g.failures.back() > 10 * 60 * 1000;
      const bool lockoutOld = g.lockouts == 0 || nowMs - g.untilMs > 60 * 60 * 1000;
      it = failuresOld && lockoutOld ? guesses.erase(it) : std::next(it);
    }
    return told;
  }
};

// The sockets and the window around the protocol, as the server has them.
class Harness : public RemoteSockets, public RemoteView {
 public:
  Harness() : protocol_(store, *this, *this) {}

  bool Listen(uint16_t, std::string& why) override {
    if (busy) {
      why = "busy";
      return false;
    }
    listening_ = true;
    return true;
  }
  void StopListening() override { listening_ = false; }
  void CloseConnection(ConnectionId id) override { sockets_.erase(id); }

  void ShowClients(int connected) override { indicator_ = connected > 0; }
  void SwitchRemoteOff() override {
    if (!box_) return;
    box_ = false;
    protocol_.SwitchedOff();
  }

  void SetBox(bool on) {
    if (on == box_) return;
    box_ = on;
    if (on)
      protocol_.SwitchedOn();
    else
      protocol_.SwitchedOff();
  }

  // The connection ended from its side, or the protocol asked for a drop.
  void Drop(ConnectionId id) {
    sockets_.erase(id);
    protocol_.Disconnect(id);
  }

  RemoteProtocol& protocol() { return protocol_; }
  std::set<ConnectionId>& sockets() { return sockets_; }
  bool listening() const { return listening_; }
  bool box() const { return box_; }
  bool indicator() const { return indicator_; }
  bool busy = false;

 private:
  RemoteProtocol protocol_;
  std::set<ConnectionId> sockets_;
  bool indicator_ = false;
  bool listening_ = false;
  bool box_ = false;
};

void CheckAgree(Harness& h, const Model& m) {
  if (store.RelayWord != m.relayWord)
    fuzz::Fail("RelayWord", std::to_string(store.RelayWord) + " want " + std::to_string(m.relayWord));
  if (store.RemoteState != m.RemoteState())
    fuzz::Fail("RemoteState", std::to_string(store.RemoteState) + " want " + std::to_string(m.RemoteState()));
  Check(h.indicator() == m.Indicator(), "indicator");
  Check(h.listening() == m.listening, "listening");
  Check(h.protocol().Listening() == h.listening(), "listening as the protocol sees it");
  Check(h.box() == m.box, "the Remote box");
  Check(h.protocol().RetryPending() == m.retryPending, "retry pending");
  Check(h.protocol().Connections() == m.open.size(), "connection count");
  Check(h.sockets().size() == m.open.size(), "sockets held");
  for (const auto& [id, c] : m.open) Check(h.protocol().IsLoggedIn(id) == c.loggedIn, "login of a connection");
  // The box and the server agree; in retry mode the box may wait for a
  // retry, and a switch-off with clients connected keeps the server open
  // for them until the last has gone.
  Check(h.box() == (h.listening() || h.protocol().RetryPending()) || (!h.box() && m.dropping && h.listening()),
        "box ticked if and only if listening");
}

std::string MessageFrom(Input& in, const std::string& password) {
  const uint8_t kind = in.Byte();
  switch (kind % 8) {
    case 0: return "Pass:" + password;
    case 1: return "Pass:" + password + "\r\n";
    case 2: return "repeat";
    case 3: return "repeat\r\n";
    case 4: {
      const auto value = static_cast<int16_t>(in.Byte() | (in.Byte() << 8));
      static const char* const kTails[] = {"", " ", "abc", "\r\n"};
      return std::to_string(value) + kTails[in.Byte() % 4];
    }
    case 5: return std::string(kMaxMessageBytes + in.Byte() % 4 - 1, '7');
    case 6: return "Pass:" + in.Take(in.Byte() % 3);
    default: return in.Take(in.Byte());
  }
}

const char* const kPorts[] = {"26535", "26535", "26536", "0"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  store = Store{};
  history = TickHistory{};
  store.Password = in.Take(in.Byte() % 12);
  store.RemotePort = kPorts[0];

  FakeClock clock;
  clock.Set({.day = 45000, .ms = 12 * 3600 * 1000});
  SetClock(&clock);

  Harness h;
  Model m;
  m.retry = in.Byte() % 4 == 3;
  h.protocol().SetRetryOpen(m.retry);
  h.SetBox(true);
  m.SwitchOn(store.RemotePort, false);
  CheckAgree(h, m);

  // Connections that have themselves sent the right password, kept apart
  // from the model: only these may ever change RelayWord.
  std::set<ConnectionId> sentPassword;
  std::vector<ConnectionId> closed;
  ConnectionId next = 1;

  // An open connection, or now and then one that is gone or never was.
  auto pick = [&](uint8_t b) -> ConnectionId {
    auto& sockets = h.sockets();
    if (sockets.empty() || b % 8 == 7) {
      if (closed.empty() || b & 8) return next + 1000;
      return closed[(b >> 4) % closed.size()];
    }
    auto it = sockets.begin();
    std::advance(it, b % sockets.size());
    return *it;
  };
  // Whatever the model no longer holds has gone for good.
  auto forgetGone = [&] {
    for (auto it = sentPassword.begin(); it != sentPassword.end();) {
      if (!m.open.contains(*it)) {
        closed.push_back(*it);
        it = sentPassword.erase(it);
      } else {
        ++it;
      }
    }
  };

  for (size_t events = 0; !in.Empty() && events < kMaxEvents; ++events) {
    const uint8_t op = in.Byte();
    switch (op % 8) {
      case 0: {  // connect, from one of 20 addresses
        if (!h.listening()) break;
        const uint8_t b = in.Byte();
        const int repeat = b >= 0xF0 ? 32 : 1;  // now and then a burst
        for (int r = 0; r < repeat; ++r) {
          const ConnectionId id = next++;
          const std::string address = "192.0.2." + std::to_string((b + r) % 20);
          std::optional<ConnectionId> evicted;
          const bool accepted = m.Connect(id, address, evicted);
          const ConnectResult got = h.protocol().Connect(id, address);
          Check(got.greeting == (accepted ? "connect" : ""), "greeting");
          Check(got.evicted == evicted, "the connection evicted");
          if (accepted) h.sockets().insert(id);
        }
        break;
      }
      case 1:
      case 2: {  // receive
        const ConnectionId id = pick(in.Byte());
        const std::string message = MessageFrom(in, store.Password);
        const uint8_t wordBefore = store.RelayWord;
        const ReceiveResult got = h.protocol().Receive(id, message);
        // The word is applied as the controller does.
        if (got.relayWord) store.RelayWord = *got.relayWord;
        if (got.drop) h.Drop(id);
        const Model::Reply want = m.Receive(id, message, store.Password);
        if (got.reply != want.text) fuzz::Fail("reply", "\"" + got.reply + "\" want \"" + want.text + "\"");
        Check(got.drop == want.drop, "drop of an over-long message");
        if (store.RelayWord != wordBefore || got.relayWord)
          Check(sentPassword.contains(id), "a relay word asked by a connection that never logged in");
        if (message == "Pass:" + store.Password && want.text == "legal") sentPassword.insert(id);
        break;
      }
      case 3: {  // disconnect
        if (h.sockets().empty()) break;
        const ConnectionId id = pick(in.Byte() % 7);
        h.Drop(id);
        m.open.erase(id);
        break;
      }
      case 4: {  // the Remote switch, with the port it finds and whether it is free
        const uint8_t b = in.Byte();
        const bool on = b & 1;
        h.busy = b & 2;
        store.RemotePort = kPorts[(b >> 2) % 4];
        if (on == h.box()) break;
        h.SetBox(on);
        if (on)
          m.SwitchOn(store.RemotePort, h.busy);
        else
          m.SwitchOff();
        break;
      }
      case 5: {  // second tick
        clock.Advance(1000);
        m.nowMs += 1000;
        if (SecondTick(store, history).closeServer) h.protocol().Close();
        m.Tick(store.RemotePort, h.busy);
        break;
      }
      case 6: {  // time passes without ticks mattering: lockouts run out
        const int64_t ms = int64_t{in.Byte()} * 10'000;
        clock.Advance(ms);
        m.nowMs += ms;
        Check(h.protocol().Expire().size() == m.Expire(), "lockout ends told");
        Check(h.protocol().GuessRecords() == m.guesses.size(), "password records kept");
        break;
      }
      case 7: {  // the retry timer
        h.protocol().Retry();
        if (m.retryPending && m.box && !m.listening) m.TryOpen(store.RemotePort, h.busy);
        break;
      }
    }
    forgetGone();
    CheckAgree(h, m);
  }

  SetClock(nullptr);
  return 0;
}

// The live feed: every page following the program over a WebSocket gets
// the state first and then one message per change, each built once and
// shared by every client. The page runs its clock from the time it got, so
// the clock alone goes out only when the page could not work it out: a new
// minute, another date or offset from UTC, the clock's first tick.
#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "snapshot.h"
#include "webexchange.h"

namespace quibrano {

class WebBackend;

class WebLive : public QObject {
  Q_OBJECT
 public:
  // sessionLive says whether a client's session still holds; a client
  // whose session ended is closed before the next message.
  WebLive(WebBackend& backend, std::function<bool(const std::string&)> sessionLive, QObject* parent = nullptr);

  void SetTransport(WebTransport* transport) { transport_ = transport; }
  // A client came with session ("" with a token): its first message.
  std::string Open(LiveClientId client, const std::string& session);
  void Closed(LiveClientId client) { clients_.erase(client); }
  // The session ended: its clients are closed.
  void CloseSession(const std::string& session);
  size_t Count() const { return clients_.size(); }

  static std::string StateMessage(const Snapshot& state);

 private:
  void SendState();
  void Send(std::string message);

  WebBackend& backend_;
  std::function<bool(const std::string&)> sessionLive_;
  WebTransport* transport_ = nullptr;
  std::map<LiveClientId, std::string> clients_;  // and the session each came with
  std::optional<Snapshot> lastSent_;             // LiveStateKey of the state sent last
};

}  // namespace quibrano

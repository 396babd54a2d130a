// What passes between the web server's transport (sockets, TLS, HTTP and
// WebSocket framing, on the web's own I/O thread) and the program's side of
// the web (routes, logins, sessions, metrics, the live feed, on the
// program's thread). The routes see a request as a value and return the
// answer as a value; they never see a socket. The transport parses every
// byte once and hands on only what it parsed whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quibrano {

// One request, read whole and strictly by the transport.
struct WebRequest {
  std::string method;  // "GET", "POST", "PUT", "HEAD", ...
  std::string path;    // percent-decoded, without the query
  std::string query;   // after '?', as sent (not decoded)
  // The header fields in order, names in lower case, values trimmed.
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
  std::string peer;  // "192.0.2.7", "2001:db8::7"; an IPv4-mapped peer as IPv4
  bool peerLoopback = false;
  bool https = false;

  // The first field of that name (given in lower case).
  std::optional<std::string_view> Field(std::string_view lowerName) const;
  // A query item, percent-decoded ('+' is a blank); nullopt when absent.
  std::optional<std::string> QueryItem(std::string_view name) const;
};

// One answer. Every answer also carries the page's fixed safety headers
// (Content-Security-Policy, X-Frame-Options, ...), which the transport adds.
struct WebReply {
  int status = 200;
  std::string type = "application/json";  // empty: no Content-Type
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  static WebReply Json(std::string body, int status = 200);
  static WebReply Empty(int status = 204);
  // {"error": message, "code": code}: the code is a stable English key
  // for scripts, the message is for a person.
  static WebReply Error(int status, std::string_view code, std::string_view message);
};

// The headers every answer carries, whoever sends it.
const std::vector<std::pair<std::string, std::string>>& FixedReplyHeaders();

// Figures only the transport knows, for /metrics.
struct WebTransportFigures {
  uint64_t connections = 0;
  uint64_t liveClients = 0;
  // Connections and requests refused or closed, by reason ("address full",
  // "server full", "evicted", "head too large", "body too large",
  // "timeout", "malformed").
  std::vector<std::pair<std::string, uint64_t>> refused;
};

// A live (WebSocket) client, numbered by the transport.
using LiveClientId = uint64_t;

// What the program's side answers; called on the program's thread only.
class WebHandler {
 public:
  virtual ~WebHandler() = default;

  // The largest body this request may carry (asked once its head is read;
  // the body is not yet there): larger ones get 413 unread.
  virtual size_t BodyLimit(const WebRequest& head) const = 0;
  virtual WebReply Handle(const WebRequest& request) = 0;

  // An upgrade to a WebSocket (the request has no body). Accepted: the
  // transport completes the handshake and sends first as the client's
  // first message. Refused: the transport sends the refusal and closes.
  struct LiveAnswer {
    bool accepted = false;
    WebReply refusal;
    std::string first;
  };
  virtual LiveAnswer OpenLive(const WebRequest& request, LiveClientId client) = 0;
  // The client is gone (closed, dropped for not reading, or the server stopped).
  virtual void LiveClosed(LiveClientId client) = 0;
};

// What the program's side asks of the transport; safe to call from the
// program's thread while the transport runs on its own.
class WebTransport {
 public:
  virtual ~WebTransport() = default;

  // One message to every live client (built once, shared).
  virtual void Broadcast(std::shared_ptr<const std::string> message) = 0;
  // Closes one live client (logged out, session over).
  virtual void CloseLive(LiveClientId client, std::string reason) = 0;
  virtual WebTransportFigures Figures() const = 0;
};

}  // namespace quibrano

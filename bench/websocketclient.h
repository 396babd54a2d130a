// A blocking WebSocket client for the web benchmark: the upgrade, then the
// server's text messages one by one, each stamped when its last byte was
// read. It sends nothing after the upgrade (the live state needs nothing).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quibrano::bench {

struct WebSocketFrame {
  bool fin = true;
  uint8_t opcode = 0;  // 1 text, 2 binary, 0 continuation, 8 close, 9 ping, 10 pong
  std::string payload;
};

// Takes one whole frame off the front of buffer (7-, 16- and 64-bit
// lengths; a server's frames are not masked, a masked one is unmasked).
// Nothing while it is incomplete; *bad when the front is no frame (a
// length beyond maxPayload).
std::optional<WebSocketFrame> TakeWebSocketFrame(std::string& buffer, size_t maxPayload, bool* bad);

struct WebSocketMessage {
  std::string text;
  double atMs = 0;  // SteadyMs when its last byte was read
};

class WebSocketClient {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  WebSocketClient() = default;
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // Connects to 127.0.0.1:port from source and upgrades path. False with
  // a reason (refused, an answer other than 101).
  bool Open(uint16_t port, const std::string& path, const Headers& headers, int timeoutMs, std::string* error,
            const std::string& source = {});
  // The next text message, waiting up to timeoutMs; nothing on a time-out,
  // a close or an end (then Ended() says so).
  std::optional<WebSocketMessage> Next(int timeoutMs);
  bool Ended() const { return ended_; }

 private:
  int fd_ = -1;
  bool ended_ = false;
  std::string buffer_;
  std::string partial_;  // a fragmented message so far
};

}  // namespace quibrano::bench

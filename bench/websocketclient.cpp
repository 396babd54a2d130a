/*
 * Reads WebSocket messages from a local server. Open connects through ConnectLoopback, sends the
 * upgrade request and reads until the blank line that ends the answer's head, accepting only
 * status 101. Any bytes after the head stay in buffer_. Next appends socket reads to buffer_, lets
 * TakeWebSocketFrame cut whole frames off its front, joins fragments in partial_, and returns each
 * finished data message with the time it was assembled. A close frame, an over-long frame or the
 * end of the stream sets ended_, after which Next returns nothing without reading.
 */
#include "websocketclient.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "benchenv.h"
#include "tcpclient.h"

namespace quibrano::bench {
namespace {

// Bounds each frame's payload, not a whole fragmented message.
constexpr size_t kMaxMessage = 1 << 20;

}  // namespace

std::optional<WebSocketFrame> TakeWebSocketFrame(std::string& buffer, size_t maxPayload, bool* bad) {
  *bad = false;
  // The first two bytes hold FIN and the opcode, then the mask bit and the 7-bit length.
  if (buffer.size() < 2) return std::nullopt;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(buffer[i]); };
  WebSocketFrame f;
  f.fin = (byte(0) & 0x80) != 0;
  f.opcode = byte(0) & 0x0F;
  const bool masked = (byte(1) & 0x80) != 0;
  uint64_t length = byte(1) & 0x7F;
  size_t at = 2;
  // A length of 126 is followed by a 16-bit big-endian length, and 127 by a 64-bit one. For
  // example, bytes 0x7e 0x01 0x2c give 300.
  if (length == 126 || length == 127) {
    const size_t bytes = length == 126 ? 2 : 8;
    if (buffer.size() < at + bytes) return std::nullopt;
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = (length << 8) | byte(at + i);
    at += bytes;
  }
  // Checked before waiting for the payload, so an announced length that is too large ends at once.
  // The buffer is left untouched.
  if (length > maxPayload) {
    *bad = true;
    return std::nullopt;
  }
  uint8_t mask[4] = {0, 0, 0, 0};
  if (masked) {
    if (buffer.size() < at + 4) return std::nullopt;
    for (size_t i = 0; i < 4; ++i) mask[i] = byte(at + i);
    at += 4;
  }
  const auto size = static_cast<size_t>(length);
  // Nothing is erased until the whole frame is present, so an incomplete frame is parsed again
  // from its start on the next call.
  if (buffer.size() < at + size) return std::nullopt;
  f.payload = buffer.substr(at, size);
  if (masked)
    for (size_t i = 0; i < size; ++i) f.payload[i] = static_cast<char>(static_cast<uint8_t>(f.payload[i]) ^ mask[i % 4]);
  buffer.erase(0, at + size);
  return f;
}

WebSocketClient::~WebSocketClient() {
  if (fd_ >= 0) close(fd_);
}

bool WebSocketClient::Open(uint16_t port, const std::string& path, const Headers& headers, int timeoutMs,
                           std::string* error, const std::string& source) {
  fd_ = ConnectLoopback(port, error, source);
  if (fd_ < 0) return false;
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  request += "\r\n";
  // One send call; a partial send counts as a failure.
  if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    *error = "the upgrade request was not sent";
    return false;
  }
  const double deadline = SteadyMs() + timeoutMs;
  size_t headEnd = std::string::npos;
  // The head may arrive in several reads, so the whole buffer is searched again after each one.
  while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
    const int left = static_cast<int>(deadline - SteadyMs());
    pollfd p{fd_, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) {
      *error = "no answer to the upgrade";
      return false;
    }
    char chunk[4096];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      *error = "closed during the upgrade: " + buffer_.substr(0, 200);
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
  const std::string head = buffer_.substr(0, headEnd);
  // Bytes after the head may already be frames, so they stay in buffer_ for Next.
  buffer_.erase(0, headEnd + 4);
  if (head.compare(0, 12, "HTTP/1.1 101") != 0) {
    *error = "the upgrade was answered " + head.substr(0, head.find("\r\n")) + " " + buffer_.substr(0, 200);
    return false;
  }
  return true;
}

std::optional<WebSocketMessage> WebSocketClient::Next(int timeoutMs) {
  const double deadline = SteadyMs() + timeoutMs;
  while (!ended_) {
    bool bad = false;
    // Frames already buffered are used up before the socket is read again. A bad frame shows only
    // after this loop, because TakeWebSocketFrame then returns nothing.
    while (auto frame = TakeWebSocketFrame(buffer_, kMaxMessage, &bad)) {
      if (frame->opcode == 8) {
        ended_ = true;
        return std::nullopt;
      }
      // Pings, pongs and unknown opcodes are dropped without any reply. Continuation frames (0)
      // extend partial_.
      if (frame->opcode != 0 && frame->opcode != 1 && frame->opcode != 2) continue;  // ping, pong
      partial_ += frame->payload;
      if (!frame->fin) continue;
      WebSocketMessage m{std::move(partial_), SteadyMs()};
      // Cleared after the move so that the next message starts empty.
      partial_.clear();
      return m;
    }
    if (bad) {
      ended_ = true;
      return std::nullopt;
    }
    const int left = static_cast<int>(deadline - SteadyMs());
    if (left <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, left);
    // An interrupted poll retries with the remaining time worked out again.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[16384];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended_ = true;
      return std::nullopt;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
  return std::nullopt;
}

}  // namespace quibrano::bench

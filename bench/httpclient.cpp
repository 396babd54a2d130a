/*
 * Speaks HTTP/1.1 over one loopback TCP connection opened by ConnectLoopback. Request sends the
 * whole request and then loops. Each pass tries TakeHttpAnswer on the accumulated buffer_; if the
 * answer is incomplete, it polls for the time left and appends what arrives. Bytes past one answer
 * stay in buffer_ for the next Request. Open closes any old connection and clears the buffer.
 */
#include "httpclient.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>

#include "benchenv.h"
#include "tcpclient.h"

namespace quibrano::bench {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The value of a field of head (names in any case), or nothing.
std::optional<std::string> Field(const std::string& head, const std::string& name) {
  // Searches a lowercased copy for "\r\n" + name + ":", so only field lines match and never the
  // status line. Lowercasing keeps positions, so they index head too. Example:
  // "\r\nContent-Length:  12 \r\n" yields "12".
  const std::string lower = Lower(head);
  const std::string key = "\r\n" + Lower(name) + ":";
  const size_t at = lower.find(key);
  if (at == std::string::npos) return std::nullopt;
  size_t from = at + key.size();
  const size_t end = head.find("\r\n", from);
  while (from < head.size() && (head[from] == ' ' || head[from] == '\t')) ++from;
  std::string value = head.substr(from, end == std::string::npos ? std::string::npos : end - from);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  return value;
}

// Only a whole, non-empty run of digits is accepted: "12x" and "" fail.
bool ParseSize(const std::string& text, size_t* value) {
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc{} && ptr == text.data() + text.size() && !text.empty();
}

}  // namespace

std::optional<HttpAnswer> TakeHttpAnswer(std::string& buffer, bool* bad) {
  *bad = false;
  const size_t headEnd = buffer.find("\r\n\r\n");
  // Before the blank line arrives, the front is bad once it passes 64 KiB or when its first five
  // bytes are not "HTTP/".
  if (headEnd == std::string::npos) {
    // A head never grows this large from this server.
    *bad = buffer.size() > 64 * 1024 || (buffer.size() >= 5 && buffer.compare(0, 5, "HTTP/") != 0);
    return std::nullopt;
  }
  HttpAnswer a;
  a.head = buffer.substr(0, headEnd);
  // In "HTTP/1.1 200 OK", index 8 is the blank and 9 to 11 are the code. The size of at least 12
  // makes the substr below hold three characters.
  if (a.head.compare(0, 5, "HTTP/") != 0 || a.head.size() < 12 || a.head[8] != ' ') {
    *bad = true;
    return std::nullopt;
  }
  size_t status = 0;
  if (!ParseSize(a.head.substr(9, 3), &status)) {
    *bad = true;
    return std::nullopt;
  }
  a.status = static_cast<int>(status);
  size_t length = 0;
  if (const auto te = Field(a.head, "Transfer-Encoding"); te && Lower(*te) != "identity") {
    *bad = true;  // the server sends whole bodies with their length
    return std::nullopt;
  }
  // Content-Length must be plain digits. Without it, only 1xx, 204 and 304 are accepted, with an
  // empty body.
  if (const auto cl = Field(a.head, "Content-Length")) {
    if (!ParseSize(*cl, &length)) {
      *bad = true;
      return std::nullopt;
    }
  } else if (!(a.status < 200 || a.status == 204 || a.status == 304)) {
    *bad = true;  // no length: the end of the connection would frame it
    return std::nullopt;
  }
  const size_t bodyStart = headEnd + 4;
  // Waits until the whole body is in the buffer: with headEnd 40 and length 12, 56 bytes are
  // needed, and 56 become wireBytes.
  if (buffer.size() < bodyStart + length) return std::nullopt;
  a.body = buffer.substr(bodyStart, length);
  a.wireBytes = bodyStart + length;
  buffer.erase(0, a.wireBytes);
  return a;
}

HttpClient::~HttpClient() {
  if (fd_ >= 0) close(fd_);
}

bool HttpClient::Open(uint16_t port, std::string* error, const std::string& source) {
  if (fd_ >= 0) close(fd_);
  buffer_.clear();
  port_ = port;
  fd_ = ConnectLoopback(port, error, source);
  return fd_ >= 0;
}

std::optional<HttpAnswer> HttpClient::Request(const std::string& method, const std::string& path,
                                              const std::string& body, const Headers& headers, int timeoutMs) {
  if (fd_ < 0) return std::nullopt;
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  // POST and PUT always get a Content-Length, which is 0 when the body is empty.
  if (!body.empty() || method == "POST" || method == "PUT")
    request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end the
    // benchmark.
    const ssize_t n = send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    sent += static_cast<size_t>(n);
  }
  const double deadline = SteadyMs() + timeoutMs;
  for (;;) {
    bool bad = false;
    if (auto answer = TakeHttpAnswer(buffer_, &bad)) return answer;
    if (bad) return std::nullopt;
    // The remaining time is worked out again on each pass, so timeoutMs bounds the whole answer,
    // not each read.
    const int left = static_cast<int>(deadline - SteadyMs());
    if (left <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[16384];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // A recv of 0 means the server closed the connection before a whole answer came.
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace quibrano::bench

// A blocking HTTP/1.1 client on one keep-alive loopback connection: the
// requests of the web benchmark, one at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quibrano::bench {

struct HttpAnswer {
  int status = 0;
  std::string head;  // status line and fields, without the blank line
  std::string body;
  size_t wireBytes = 0;  // head and body as they came
};

// Takes one whole answer off the front of buffer (its body by
// Content-Length, or none for 1xx, 204 and 304). Nothing while it is
// incomplete; *bad when the front is no answer it can frame.
std::optional<HttpAnswer> TakeHttpAnswer(std::string& buffer, bool* bad);

class HttpClient {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  HttpClient() = default;
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Connects to 127.0.0.1:port from source (empty: the system's choice).
  bool Open(uint16_t port, std::string* error, const std::string& source = {});
  // Sends a request (Host and Content-Length filled in) and waits up to
  // timeoutMs for its answer. Nothing on a time-out, an end or a bad answer.
  std::optional<HttpAnswer> Request(const std::string& method, const std::string& path, const std::string& body,
                                    const Headers& headers, int timeoutMs);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::string buffer_;
};

}  // namespace quibrano::bench

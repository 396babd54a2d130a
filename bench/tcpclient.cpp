/*
 * Opens blocking TCP connections to the local machine for the benchmark's clients. ConnectLoopback
 * makes the socket, optionally bound to a chosen source address. TcpClient owns the socket, reads
 * an optional greeting in Open, then exchanges text through Send, Ask and ReadSome until its
 * destructor closes it. LoopbackSource spreads clients over distinct 127.x addresses, CanConnect
 * probes a port, and FreePort asks the system for an unused one.
 */
#include "tcpclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "benchenv.h"

namespace quibrano::bench {
namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

TcpClient::~TcpClient() {
  if (fd_ >= 0) close(fd_);
}

int ConnectLoopback(uint16_t port, std::string* error, const std::string& source) {
  // Any colon marks the source as IPv6 text; an empty source stays on IPv4 and 127.0.0.1.
  const bool v6 = source.find(':') != std::string::npos;
  const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("no socket: ") + std::strerror(errno);
    return -1;
  }
  if (v6) {
    // An address of a prefix routed to the loopback device as local is not
    // on the device itself.
    const int one = 1;
    setsockopt(fd, SOL_IP, IP_FREEBIND, &one, sizeof one);
  }
  if (!source.empty()) {
    sockaddr_in from{};
    sockaddr_in6 from6{};
    from.sin_family = AF_INET;
    from6.sin6_family = AF_INET6;
    const bool parsed = v6 ? inet_pton(AF_INET6, source.c_str(), &from6.sin6_addr) == 1
                           : inet_pton(AF_INET, source.c_str(), &from.sin_addr) == 1;
    // A source that does not parse and one that cannot be bound both end in closing the socket and
    // returning -1.
    const int bound = !parsed ? -1
                      : v6    ? bind(fd, reinterpret_cast<const sockaddr*>(&from6), sizeof from6)
                              : bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    if (bound != 0) {
      *error = "cannot connect from " + source + ": " + std::strerror(errno);
      close(fd);
      return -1;
    }
  }
  const sockaddr_in addr = Loopback(port);
  sockaddr_in6 addr6{};
  addr6.sin6_family = AF_INET6;
  addr6.sin6_port = htons(port);
  addr6.sin6_addr = in6addr_loopback;
  const int connected = v6 ? connect(fd, reinterpret_cast<const sockaddr*>(&addr6), sizeof addr6)
                           : connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (connected != 0) {
    *error = std::string("cannot connect: ") + std::strerror(errno);
    close(fd);
    return -1;
  }
  const int one = 1;
  // Sends small requests at once instead of holding them back to join later ones; a failure here
  // is ignored.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool TcpClient::Open(uint16_t port, bool greeting, int timeoutMs, std::string* error, const std::string& source) {
  fd_ = ConnectLoopback(port, error, source);
  if (fd_ < 0) return false;
  if (!greeting) return true;
  std::string text;
  const double deadline = SteadyMs() + timeoutMs;
  // The greeting "connect" is seven bytes, so reading stops once seven or more have arrived; any
  // extra bytes make the comparison below fail. Each read gets only the time left, and once the
  // deadline passes ReadSome returns nothing and the loop ends.
  while (text.size() < 7) {
    const auto more = ReadSome(static_cast<int>(deadline - SteadyMs()));
    if (!more) break;
    text += *more;
  }
  if (text != "connect") {
    *error = text.empty() ? "closed without greeting" : "greeted with \"" + text + "\"";
    return false;
  }
  return true;
}

bool TcpClient::Send(std::string_view text) {
  size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL turns a peer that has closed into an error return instead of a signal. Partial
    // sends continue from where they stopped, and an interrupted call is retried.
    const ssize_t n = send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> TcpClient::Ask(std::string_view text, int timeoutMs) {
  if (!Send(text)) return std::nullopt;
  return ReadSome(timeoutMs);
}

std::optional<std::string> TcpClient::ReadSome(int timeoutMs) {
  // A timeout of zero or less returns nothing without polling; Open relies on this to stop at its
  // deadline.
  if (fd_ < 0 || timeoutMs <= 0) return std::nullopt;
  pollfd p{fd_, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return std::nullopt;
  char buf[512];
  // A single recv of at most 512 bytes; a longer reply is left for later calls. Zero bytes means
  // the server closed.
  const ssize_t n = recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

std::string LoopbackSource(int net, int i) {
  // The +1 keeps the last octet in 1..254. For example, i = 300 gives 300 / 254 = 1 and 300 % 254
  // + 1 = 47, so the address is 127.net.1.47.
  return "127." + std::to_string(net) + "." + std::to_string(i / 254) + "." + std::to_string(i % 254 + 1);
}

bool CanConnect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in addr = Loopback(port);
  // The connection only probes and is closed at once; a refusal gives false.
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  // Every interface, as the controller listens there: a port free on
  // 127.0.0.1 alone may still be held by a client socket bound to another
  // loopback address (the guard's many client addresses).
  sockaddr_in addr = Loopback(0);
  // Port 0 lets the kernel choose, and getsockname reads back its choice. The result is 0 when any
  // step fails, and the port is released again on close.
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof addr;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

}  // namespace quibrano::bench

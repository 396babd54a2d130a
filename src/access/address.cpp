#include "address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

namespace quibrano {

std::string PlainAddress(const std::string& address) {
  in6_addr bytes{};
  if (address.find(':') == std::string::npos || inet_pton(AF_INET6, address.c_str(), &bytes) != 1) return address;
  if (!IN6_IS_ADDR_V4MAPPED(&bytes)) return address;
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, bytes.s6_addr + 12, text, sizeof text) == nullptr) return address;
  return text;
}

std::string AddressKey(const std::string& address) {
  const std::string plain = PlainAddress(address);
  if (plain.find(':') == std::string::npos) return plain;
  in6_addr bytes{};
  if (inet_pton(AF_INET6, plain.c_str(), &bytes) != 1) return plain;
  std::fill(bytes.s6_addr + 8, bytes.s6_addr + 16, 0);
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET6, &bytes, text, sizeof text) == nullptr) return plain;
  return std::string(text) + "/64";
}

void SetKeepAlive(int fd) {
  if (fd < 0) return;
  const int on = 1, idle = kKeepAliveIdleS, interval = kKeepAliveIntervalS, probes = kKeepAliveProbes;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

}  // namespace quibrano

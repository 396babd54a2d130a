// What a peer is counted by, on every port: an IPv4 client on a dual-stack
// socket (::ffff:192.0.2.7) is the IPv4 client it is, and an IPv6 client
// counts by its /64, as one host commonly holds a whole /64.
#pragma once

#include <string>

namespace quibrano {

// "::ffff:192.0.2.7" -> "192.0.2.7"; any other text as it is.
std::string PlainAddress(const std::string& address);

// An IPv4 address as it is, an IPv6 address by its /64 network
// ("2001:db8:1:2::/64"), an IPv4-mapped one as its IPv4 address. Any other
// text is its own key.
std::string AddressKey(const std::string& address);

// TCP keepalive on a connected socket: a peer whose network vanished is found
// within idle + interval x probes, about two minutes.
constexpr int kKeepAliveIdleS = 60;
constexpr int kKeepAliveIntervalS = 10;
constexpr int kKeepAliveProbes = 6;
void SetKeepAlive(int fd);

}  // namespace quibrano

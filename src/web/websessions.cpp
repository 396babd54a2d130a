#include "websessions.h"

#include <sys/random.h>

#include <stdexcept>

namespace quibrano {

std::string RandomToken() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) throw std::runtime_error("no random bytes from the system");
    got += static_cast<size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    token.push_back(hex[b >> 4]);
    token.push_back(hex[b & 15]);
  }
  return token;
}

bool SameSecret(const std::string& a, const std::string& b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string WebSessions::Open(const std::string& password, int64_t nowMs) {
  while (sessions_.size() >= kMaxSessions) {
    sessions_.erase(byUse_.front());
    byUse_.pop_front();
  }
  std::string token = RandomToken();
  Session& s = sessions_[token];
  s.password = password;
  s.lastUseMs = nowMs;
  s.age = byUse_.insert(byUse_.end(), token);
  return token;
}

bool WebSessions::Use(const std::string& token, const std::string& password, int64_t nowMs) {
  const auto it = sessions_.find(token);
  if (it == sessions_.end()) return false;
  Session& s = it->second;
  if (!SameSecret(s.password, password) || nowMs - s.lastUseMs > kIdleMs) {
    Close(token);
    return false;
  }
  s.lastUseMs = nowMs;
  byUse_.splice(byUse_.end(), byUse_, s.age);
  return true;
}

bool WebSessions::Close(const std::string& token) {
  const auto it = sessions_.find(token);
  if (it == sessions_.end()) return false;
  byUse_.erase(it->second.age);
  sessions_.erase(it);
  return true;
}

}  // namespace quibrano

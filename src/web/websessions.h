// The page's logins: a session is 128 random bits, shown to the browser once
// as its cookie. At most kMaxSessions live; a new one pushes out the one
// used least recently. A session belongs to the password it was opened
// with: when the password changes, every older session is over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

namespace quibrano {

class WebSessions {
 public:
  static constexpr size_t kMaxSessions = 64;
  // A session nobody used for this long is over.
  static constexpr int64_t kIdleMs = 7LL * 24 * 3600 * 1000;

  // A new session for password at nowMs: its token (32 hex digits).
  std::string Open(const std::string& password, int64_t nowMs);
  // True when token is a live session for password; it counts as used.
  bool Use(const std::string& token, const std::string& password, int64_t nowMs);
  // Ends one session; false when there was none.
  bool Close(const std::string& token);
  size_t Count() const { return sessions_.size(); }

 private:
  struct Session {
    std::string password;
    int64_t lastUseMs = 0;
    std::list<std::string>::iterator age;
  };
  std::unordered_map<std::string, Session> sessions_;
  std::list<std::string> byUse_;  // least recently used first
};

// 16 bytes from the system's random source as 32 lower-case hex digits.
std::string RandomToken();

// a == b without returning early, so the time taken says nothing of where
// they differ.
bool SameSecret(const std::string& a, const std::string& b);

}  // namespace quibrano

// The page's logins: a session is 128 random bits, shown to the browser once
// as its cookie. At most kMaxSessions live; a new one pushes out the one
// used least recently. A session belongs to the secret it was opened with
// (the password, or the viewer's): when that changes, the session is over.
// Kept in a small file of the working folder, so pages stay logged in over
// a restart; the file holds no token and no secret, only hashes of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

namespace quibrano {

// What a login may do: everything, or read only.
enum class WebRole { Operator, Viewer };

// The secret each role logs in with; an empty one logs in nobody but an
// operator under an empty password.
struct WebSecrets {
  std::string password;
  std::string viewer;
};

class WebSessions {
 public:
  static constexpr size_t kMaxSessions = 64;
  // A session nobody used for this long is over.
  static constexpr int64_t kIdleMs = 7LL * 24 * 3600 * 1000;

  // file: where the sessions are kept (empty: in memory only). The sessions
  // in it are taken as used at nowMs.
  void Keep(const std::string& file, int64_t nowMs);

  // A new session of role, opened with secret, at nowMs: its token (32 hex
  // digits).
  std::string Open(WebRole role, const std::string& secret, int64_t nowMs);
  // The role of token's session when it is live and its secret is still
  // the one it was opened with; it counts as used.
  std::optional<WebRole> Use(const std::string& token, const WebSecrets& secrets, int64_t nowMs);
  // Ends one session; false when there was none.
  bool Close(const std::string& token);
  size_t Count() const { return sessions_.size(); }
  // Why the file was last not read or written ("" once it was again).
  const std::string& Problem() const { return problem_; }

 private:
  struct Session {
    WebRole role = WebRole::Operator;
    std::string stamp;  // ties it to its secret
    int64_t lastUseMs = 0;
    std::list<std::string>::iterator age;
  };
  void Add(const std::string& key, WebRole role, std::string stamp, int64_t nowMs);
  void Forget(const std::string& key);
  void Save();

  std::unordered_map<std::string, Session> sessions_;  // by the token's hash
  std::list<std::string> byUse_;                       // least recently used first
  std::string file_;
  std::string problem_;
};

// 16 bytes from the system's random source as 32 lower-case hex digits.
std::string RandomToken();

// a == b without returning early, so the time taken says nothing of where
// they differ.
bool SameSecret(const std::string& a, const std::string& b);

}  // namespace quibrano

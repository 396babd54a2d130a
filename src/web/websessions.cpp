#include "websessions.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "boundedread.h"
#include "replacefile.h"

namespace quibrano {
namespace {

constexpr char kFirstLine[] = "quibrano web sessions 1";

std::string Hash(const std::string& text) {
  return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex().toStdString();
}

// Ties a session to its secret without keeping the secret: the token is the
// salt, so two sessions of one password share nothing.
std::string Stamp(const std::string& token, const std::string& secret) { return Hash(token + '\n' + secret); }

bool IsHex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (const char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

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

void WebSessions::Keep(const std::string& file, int64_t nowMs) {
  file_ = file;
  if (file_.empty()) return;
  // A few lines of fixed width; anything longer is not our file.
  const int fd = open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno != ENOENT) problem_ = "the web sessions in " + file_ + " cannot be read (" + std::strerror(errno) + "); pages log in again";
    return;
  }
  BoundedBytes read = ReadBounded(fd, 16 * 1024);
  close(fd);
  KeepWholeLines(read.bytes);
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < read.bytes.size()) {
    const size_t end = read.bytes.find('\n', at);
    lines.push_back(read.bytes.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (lines.empty() || lines.front() != kFirstLine) {
    problem_ = file_ + " is not a sessions file; pages log in again";
    return;
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    // "<token hash> <stamp> o|v", the least recently used first.
    if (l.size() != 64 + 1 + 64 + 2 || l[64] != ' ' || l[129] != ' ' || (l[130] != 'o' && l[130] != 'v')) continue;
    const std::string key = l.substr(0, 64), stamp = l.substr(65, 64);
    if (!IsHex64(key) || !IsHex64(stamp) || sessions_.contains(key)) continue;
    Add(key, l[130] == 'v' ? WebRole::Viewer : WebRole::Operator, stamp, nowMs);
  }
}

void WebSessions::Add(const std::string& key, WebRole role, std::string stamp, int64_t nowMs) {
  while (sessions_.size() >= kMaxSessions) Forget(byUse_.front());
  Session& s = sessions_[key];
  s.role = role;
  s.stamp = std::move(stamp);
  s.lastUseMs = nowMs;
  s.age = byUse_.insert(byUse_.end(), key);
}

void WebSessions::Forget(const std::string& key) {
  const auto it = sessions_.find(key);
  if (it == sessions_.end()) return;
  byUse_.erase(it->second.age);
  sessions_.erase(it);
}

std::string WebSessions::Open(WebRole role, const std::string& secret, int64_t nowMs) {
  std::string token = RandomToken();
  Add(Hash(token), role, Stamp(token, secret), nowMs);
  Save();
  return token;
}

std::optional<WebRole> WebSessions::Use(const std::string& token, const WebSecrets& secrets, int64_t nowMs) {
  const std::string key = Hash(token);
  const auto it = sessions_.find(key);
  if (it == sessions_.end()) return std::nullopt;
  Session& s = it->second;
  const std::string& secret = s.role == WebRole::Viewer ? secrets.viewer : secrets.password;
  // A viewer's session needs a viewer secret: with none, viewers are off.
  const bool secretHolds = !(s.role == WebRole::Viewer && secret.empty()) && SameSecret(s.stamp, Stamp(token, secret));
  if (!secretHolds || nowMs - s.lastUseMs > kIdleMs) {
    Forget(key);
    Save();
    return std::nullopt;
  }
  s.lastUseMs = nowMs;
  byUse_.splice(byUse_.end(), byUse_, s.age);
  return s.role;
}

bool WebSessions::Close(const std::string& token) {
  const std::string key = Hash(token);
  if (!sessions_.contains(key)) return false;
  Forget(key);
  Save();
  return true;
}

void WebSessions::Save() {
  if (file_.empty()) return;
  std::string text = std::string(kFirstLine) + '\n';
  for (const std::string& key : byUse_) {
    const Session& s = sessions_.at(key);
    text += key + ' ' + s.stamp + ' ' + (s.role == WebRole::Viewer ? 'v' : 'o') + '\n';
  }
  const FileResult written = ReplaceFile(file_, text, FileAccess::OwnerOnly);
  problem_ = written ? "the web sessions are not kept in " + file_ + " (" + written->text + "); pages log in again after a restart"
                     : std::string();
}

}  // namespace quibrano

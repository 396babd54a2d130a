// Password guessing damped per client address, one record per address for
// every server that takes the password (the remote port and the web page
// share one guard): five wrong passwords within ten minutes lock the address
// out, first for a minute, doubling with each further lockout up to an hour.
// Plain C++; the caller gives the monotonic time. Safe to call from more
// than one thread (the web page's I/O may have its own).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "address.h"

namespace quibrano {

constexpr int kFailuresToLockOut = 5;
constexpr int64_t kFailureWindowMs = 10 * 60 * 1000;
constexpr int64_t kFirstLockoutMs = 60 * 1000;
constexpr int64_t kLongestLockoutMs = 60 * 60 * 1000;
// What is remembered of guessing stays bounded: an address's record goes
// kFailureWindowMs after its last wrong password, or kKeepAfterLockoutMs
// after its last lockout ended (so a returning guesser is still locked out
// for longer), whichever is later; at most kMaxGuessRecords are kept.
constexpr int64_t kKeepAfterLockoutMs = 60 * 60 * 1000;
constexpr size_t kMaxGuessRecords = 4096;

// A lockout that is over: for how long it held, and how many logins it
// refused meanwhile.
struct LockoutEnd {
  std::string address;  // its AddressKey
  int64_t lockoutMs = 0;
  uint64_t refused = 0;
};

// What the guard says before a password is compared.
struct LoginAdmission {
  bool compare = true;  // false: locked out, refused without comparing
  // The address's lockout ended before Expire() told of it: told here.
  std::optional<LockoutEnd> lockoutEnded = std::nullopt;
};

class LoginGuard {
 public:
  // A login from key (an AddressKey) at nowMs: whether its password may be
  // compared. A refusal is counted for the lockout's end.
  LoginAdmission Admit(const std::string& key, int64_t nowMs);
  // The password was right: the address's record goes.
  void Succeeded(const std::string& key);
  // The password was wrong: the lockout's span when this failure locked the
  // address out, else 0.
  int64_t Failed(const std::string& key, int64_t nowMs);

  bool LockedOut(const std::string& key, int64_t nowMs) const;
  size_t Records() const;
  // Lockouts that have ended and were not told yet, in the order they
  // ended; records that no longer matter are forgotten. Called about once a
  // second while Records() is not 0.
  std::vector<LockoutEnd> Expire(int64_t nowMs);

 private:
  struct Guesses {
    // The times of the latest wrong passwords, oldest first.
    std::array<int64_t, kFailuresToLockOut> failures{};
    int failureCount = 0;
    int lockouts = 0;
    int64_t lockedUntilMs = 0;
    int64_t lockoutMs = 0;   // the latest lockout's span
    uint64_t refused = 0;    // logins it refused
    bool endUntold = false;  // the latest lockout's end is still to be told
    std::list<std::string>::iterator age;  // its place in byAge_
  };
  using GuessMap = std::unordered_map<std::string, Guesses>;

  GuessMap::iterator Record(const std::string& key, int64_t nowMs);
  void ForgetRecord(GuessMap::iterator record);
  static LockoutEnd TellEnd(const std::string& key, Guesses& g);

  mutable std::mutex mutex_;
  GuessMap guesses_;                // by AddressKey
  std::list<std::string> byAge_;    // their keys, the least recently failed first
  std::vector<LockoutEnd> untold_;  // ends of records that had to make room
};

}  // namespace quibrano

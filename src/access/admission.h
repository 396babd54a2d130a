// Who may hold a connection: at most perAddress places per address (by its
// AddressKey) and total in all; when all are taken, a newcomer takes the
// place of the connection idle longest that is not kept (a logged-in remote
// client, a live page), so idle or vanished peers never lock anybody out.
// It only decides; each server closes what it is told to and says so in its
// own words. Safe to call from more than one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quibrano {

struct AdmissionLimits {
  size_t perAddress = 16;
  size_t total = 256;
};

enum class AdmitVerdict {
  Accepted,
  AddressFull,  // the address holds its share of places already
  ServerFull,   // every place is kept
};

struct AdmitResult {
  AdmitVerdict verdict = AdmitVerdict::Accepted;
  // With Accepted: the connection that must close to make room (already
  // forgotten here).
  std::optional<uint64_t> evicted = std::nullopt;
  std::string evictedKey = {};
};

class Admission {
 public:
  explicit Admission(const AdmissionLimits& limits = {}) : limits_(limits) {}

  // A connection id from address (as the peer gave it) at nowMs.
  AdmitResult Admit(uint64_t id, const std::string& address, int64_t nowMs);
  // It did something: the idle clock starts again.
  void Active(uint64_t id, int64_t nowMs);
  // A kept connection is never closed to make room.
  void Keep(uint64_t id, bool keep);
  void Leave(uint64_t id);
  void Clear();

  // Connections idle (not kept) since before nowMs - idleMs.
  std::vector<uint64_t> IdleSince(int64_t nowMs, int64_t idleMs) const;
  size_t Count() const;
  size_t CountOf(const std::string& address) const;
  const AdmissionLimits& Limits() const { return limits_; }

 private:
  struct Place {
    std::string key;
    int64_t lastActiveMs = 0;
    bool kept = false;
  };
  mutable std::mutex mutex_;
  AdmissionLimits limits_;
  std::map<uint64_t, Place> places_;  // by id: among equally idle, the oldest first
  std::unordered_map<std::string, size_t> perKey_;
};

}  // namespace quibrano

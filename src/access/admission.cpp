#include "admission.h"

#include "address.h"

namespace quibrano {

AdmitResult Admission::Admit(uint64_t id, const std::string& address, int64_t nowMs) {
  const std::string key = AddressKey(address);
  std::lock_guard lock(mutex_);
  AdmitResult result;
  if (const auto it = perKey_.find(key); it != perKey_.end() && it->second >= limits_.perAddress) {
    result.verdict = AdmitVerdict::AddressFull;
    return result;
  }
  if (places_.size() >= limits_.total) {
    auto victim = places_.end();
    for (auto it = places_.begin(); it != places_.end(); ++it) {
      if (it->second.kept) continue;
      if (victim == places_.end() || it->second.lastActiveMs < victim->second.lastActiveMs) victim = it;
    }
    if (victim == places_.end()) {
      result.verdict = AdmitVerdict::ServerFull;
      return result;
    }
    result.evicted = victim->first;
    result.evictedKey = victim->second.key;
    if (--perKey_[victim->second.key] == 0) perKey_.erase(victim->second.key);
    places_.erase(victim);
  }
  places_[id] = Place{key, nowMs, false};
  ++perKey_[key];
  return result;
}

void Admission::Active(uint64_t id, int64_t nowMs) {
  std::lock_guard lock(mutex_);
  if (const auto it = places_.find(id); it != places_.end()) it->second.lastActiveMs = nowMs;
}

void Admission::Keep(uint64_t id, bool keep) {
  std::lock_guard lock(mutex_);
  if (const auto it = places_.find(id); it != places_.end()) it->second.kept = keep;
}

void Admission::Leave(uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = places_.find(id);
  if (it == places_.end()) return;
  if (--perKey_[it->second.key] == 0) perKey_.erase(it->second.key);
  places_.erase(it);
}

void Admission::Clear() {
  std::lock_guard lock(mutex_);
  places_.clear();
  perKey_.clear();
}

std::vector<uint64_t> Admission::IdleSince(int64_t nowMs, int64_t idleMs) const {
  std::lock_guard lock(mutex_);
  std::vector<uint64_t> idle;
  for (const auto& [id, place] : places_)
    if (!place.kept && nowMs - place.lastActiveMs >= idleMs) idle.push_back(id);
  return idle;
}

size_t Admission::Count() const {
  std::lock_guard lock(mutex_);
  return places_.size();
}

size_t Admission::CountOf(const std::string& address) const {
  const std::string key = AddressKey(address);
  std::lock_guard lock(mutex_);
  const auto it = perKey_.find(key);
  return it == perKey_.end() ? 0 : it->second;
}

}  // namespace quibrano

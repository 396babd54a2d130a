#include "loginguard.h"

#include <algorithm>

namespace quibrano {

LoginAdmission LoginGuard::Admit(const std::string& key, int64_t nowMs) {
  std::lock_guard lock(mutex_);
  const auto record = guesses_.find(key);
  if (record == guesses_.end()) return {};
  Guesses& g = record->second;
  if (nowMs < g.lockedUntilMs) {
    ++g.refused;
    return {.compare = false};
  }
  LoginAdmission admission;
  if (g.endUntold) admission.lockoutEnded = TellEnd(key, g);
  return admission;
}

void LoginGuard::Succeeded(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto record = guesses_.find(key);
  if (record != guesses_.end()) ForgetRecord(record);
}

int64_t LoginGuard::Failed(const std::string& key, int64_t nowMs) {
  std::lock_guard lock(mutex_);
  Guesses& g = Record(key, nowMs)->second;
  // The failures stay counted through a lockout: one more wrong password
  // within the window after it ends locks the address out again, longer.
  if (g.failureCount == kFailuresToLockOut) {
    std::move(g.failures.begin() + 1, g.failures.end(), g.failures.begin());
    --g.failureCount;
  }
  g.failures[static_cast<size_t>(g.failureCount++)] = nowMs;
  byAge_.splice(byAge_.end(), byAge_, g.age);
  if (g.failureCount < kFailuresToLockOut || nowMs - g.failures.front() > kFailureWindowMs) return 0;
  const int doublings = std::min(g.lockouts, 6);  // 60 s << 6 passes the hour
  ++g.lockouts;
  const int64_t span = std::min(kFirstLockoutMs << doublings, kLongestLockoutMs);
  g.lockedUntilMs = nowMs + span;
  g.lockoutMs = span;
  g.refused = 0;
  g.endUntold = true;
  return span;
}

LoginGuard::GuessMap::iterator LoginGuard::Record(const std::string& key, int64_t nowMs) {
  if (const auto found = guesses_.find(key); found != guesses_.end()) return found;
  if (guesses_.size() >= kMaxGuessRecords) {
    // Room is made by the least recently failed record that holds no
    // running lockout; only when every one does, by the least recent.
    auto victim = byAge_.begin();
    for (auto it = byAge_.begin(); it != byAge_.end(); ++it) {
      if (nowMs >= guesses_.find(*it)->second.lockedUntilMs) {
        victim = it;
        break;
      }
    }
    const auto gone = guesses_.find(*victim);
    if (gone->second.endUntold && nowMs >= gone->second.lockedUntilMs)
      untold_.push_back(TellEnd(gone->first, gone->second));
    ForgetRecord(gone);
  }
  const auto record = guesses_.emplace(key, Guesses{}).first;
  record->second.age = byAge_.insert(byAge_.end(), key);
  return record;
}

void LoginGuard::ForgetRecord(GuessMap::iterator record) {
  byAge_.erase(record->second.age);
  guesses_.erase(record);
}

LockoutEnd LoginGuard::TellEnd(const std::string& key, Guesses& g) {
  g.endUntold = false;
  return {.address = key, .lockoutMs = g.lockoutMs, .refused = g.refused};
}

size_t LoginGuard::Records() const {
  std::lock_guard lock(mutex_);
  return guesses_.size();
}

bool LoginGuard::LockedOut(const std::string& key, int64_t nowMs) const {
  std::lock_guard lock(mutex_);
  const auto it = guesses_.find(key);
  return it != guesses_.end() && nowMs < it->second.lockedUntilMs;
}

std::vector<LockoutEnd> LoginGuard::Expire(int64_t nowMs) {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<int64_t, LockoutEnd>> ended;
  for (auto it = guesses_.begin(); it != guesses_.end();) {
    Guesses& g = it->second;
    if (nowMs < g.lockedUntilMs) {
      ++it;
      continue;
    }
    if (g.endUntold) ended.emplace_back(g.lockedUntilMs, TellEnd(it->first, g));
    const bool failuresOld =
        g.failureCount == 0 || nowMs - g.failures[static_cast<size_t>(g.failureCount - 1)] > kFailureWindowMs;
    const bool lockoutOld = g.lockouts == 0 || nowMs - g.lockedUntilMs > kKeepAfterLockoutMs;
    if (failuresOld && lockoutOld) {
      byAge_.erase(g.age);
      it = guesses_.erase(it);
    } else {
      ++it;
    }
  }
  std::stable_sort(ended.begin(), ended.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<LockoutEnd> result = std::move(untold_);
  untold_.clear();
  for (auto& [at, end] : ended) result.push_back(std::move(end));
  return result;
}

}  // namespace quibrano

#include "linefold.h"

namespace quibrano {

bool LineFold::AddressMayWrite(const std::string& address, int64_t nowMs) {
  auto it = addresses_.find(address);
  if (it != addresses_.end() && nowMs - it->second.startMs >= kMinuteMs) {
    byStart_.erase(it->second.age);
    addresses_.erase(it);
    it = addresses_.end();
  }
  if (it == addresses_.end()) {
    if (addresses_.size() >= kMaxAddresses) {
      addresses_.erase(byStart_.front());
      byStart_.pop_front();
    }
    it = addresses_.emplace(address, Address{.startMs = nowMs}).first;
    it->second.age = byStart_.insert(byStart_.end(), address);
  }
  return it->second.lines < kLinesPerAddress;
}

LineFold::Folded LineFold::Told(const std::string& kind, Kind& k) {
  Folded f;
  f.kind = kind;
  f.lines = k.folded;
  f.addresses = k.from.size();
  f.moreAddresses = k.moreAddresses;
  if (k.from.size() == 1 && !k.moreAddresses) f.address = *k.from.begin();
  return f;
}

bool LineFold::Take(const std::string& kind, const std::string& address, int64_t nowMs) {
  auto kit = kinds_.find(kind);
  if (kit != kinds_.end() && nowMs - kit->second.startMs >= kMinuteMs) {
    // Its minute is over: told now, and a new minute starts with this line.
    if (kit->second.folded > 0) over_.push_back(Told(kind, kit->second));
    kinds_.erase(kit);
    kit = kinds_.end();
  }
  if (kit == kinds_.end()) {
    kit = kinds_.emplace(kind, Kind{}).first;
    kit->second.startMs = nowMs;
  }
  Kind& k = kit->second;
  if (AddressMayWrite(address, nowMs) && k.lines < kLinesPerKind) {
    ++k.lines;
    ++addresses_[address].lines;
    return true;
  }
  ++k.folded;
  if (!k.moreAddresses && !k.from.contains(address)) {
    if (k.from.size() < kMaxAddresses) {
      k.from.insert(address);
    } else {
      k.moreAddresses = true;
    }
  }
  return false;
}

std::vector<LineFold::Folded> LineFold::Due(int64_t nowMs) {
  std::vector<Folded> due = std::move(over_);
  over_.clear();
  for (auto it = kinds_.begin(); it != kinds_.end();) {
    if (nowMs - it->second.startMs < kMinuteMs) {
      ++it;
      continue;
    }
    if (it->second.folded > 0) due.push_back(Told(it->first, it->second));
    it = kinds_.erase(it);
  }
  // byStart_ is in the order the minutes started, so the ended ones lead.
  while (!byStart_.empty()) {
    const auto it = addresses_.find(byStart_.front());
    if (nowMs - it->second.startMs < kMinuteMs) break;
    addresses_.erase(it);
    byStart_.pop_front();
  }
  return due;
}

}  // namespace quibrano

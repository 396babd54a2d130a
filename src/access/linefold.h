// Keeps floods from writing the journal full, so a night of guessing cannot
// rotate the week's switching away. Every line has a kind ("connection
// lines", "failed logins") and an address (its AddressKey). Within a minute,
// the first kLinesPerKind lines of a kind are written, and of those at most
// kLinesPerAddress from one address; the rest are only counted, per kind with
// the addresses they came from, and told in one line when the kind's minute
// is over. The tables are bounded: at most kMaxAddresses addresses are
// followed (the one followed longest makes room) and as many are told apart
// per kind. Plain C++ on the caller's clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quibrano {

class LineFold {
 public:
  static constexpr int kLinesPerKind = 20;
  static constexpr int kLinesPerAddress = 10;
  static constexpr int64_t kMinuteMs = 60 * 1000;
  static constexpr size_t kMaxAddresses = 4096;

  // Lines of one kind that were counted and not written within its minute.
  struct Folded {
    std::string kind;
    uint64_t lines = 0;
    size_t addresses = 0;        // told apart, at most kMaxAddresses
    bool moreAddresses = false;  // more than kMaxAddresses sent them
    std::string address;         // the one address, when addresses == 1
  };

  // A line of kind about address at nowMs: true when it is to be written,
  // false when it is counted.
  bool Take(const std::string& kind, const std::string& address, int64_t nowMs);
  // Counts whose minute is over by nowMs; those kinds start afresh.
  std::vector<Folded> Due(int64_t nowMs);

  size_t Addresses() const { return addresses_.size(); }
  // Addresses and kinds followed: nothing once every minute is told.
  size_t Followed() const { return addresses_.size() + kinds_.size(); }

 private:
  struct Address {
    int64_t startMs = 0;  // its minute's start: its first line
    int lines = 0;        // written within it
    std::list<std::string>::iterator age{};
  };
  struct Kind {
    int64_t startMs = 0;
    int lines = 0;
    uint64_t folded = 0;
    std::unordered_set<std::string> from;  // the addresses of the folded lines
    bool moreAddresses = false;
  };

  bool AddressMayWrite(const std::string& address, int64_t nowMs);
  static Folded Told(const std::string& kind, Kind& k);

  std::unordered_map<std::string, Address> addresses_;
  std::list<std::string> byStart_;  // the addresses, the earliest minute first
  std::map<std::string, Kind> kinds_;
  std::vector<Folded> over_;  // minutes that ended at a Take
};

}  // namespace quibrano

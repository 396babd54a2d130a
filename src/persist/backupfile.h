// A backup of the setup in one text file: the configuration's 314 values,
// its rules, the eight captions and the location, with the version of the
// program that wrote it. Never a password or a token.
//
//   Quibrano backup, format 1
//   version 4.1
//   === configuration, 314 lines
//   1
//   ...
//   === rules, 4 lines
//   ...
//   === captions, 8 lines
//   ...
//   === location, 2 lines
//   latitude = 52.52
//   longitude = 13.405
//   === end
//
// Every section says how many lines it has and the file ends with its end
// line, so a file cut short anywhere, or with lines lost or added, is told
// apart from a whole one.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "store.h"

namespace quibrano {

inline constexpr size_t kMaxBackupBytes = 1024 * 1024;

struct BackupWritten {
  std::string text;
  std::string problem;  // empty: text is the backup
};

// The backup of the store's port number, tables, rules and place, and of
// the captions (relays 1..6, K1, K2). A setup whose backup would be over
// kMaxBackupBytes (a huge holiday list) gives a problem instead.
BackupWritten BackupText(const Store& store, const std::array<std::string, 8>& captions, const std::string& version);

struct BackupRead {
  // Empty when the backup is whole and every part reads as a load reads
  // it, without a single warning; else what is wrong and where, for a
  // person: "backup.txt:57 ([configuration] line 55): \"abc\" is not a number".
  std::string fault;
  Store store;  // PortNumber, the tables, Rules and Location as read; nothing else set
  std::array<std::string, 8> captions{};
  std::string version;
};

// Reads a backup; name stands for it in faults.
BackupRead ReadBackup(std::string_view text, const std::string& name);

}  // namespace quibrano

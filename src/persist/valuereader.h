// Hands out the values of the configuration file one by one: every byte up
// to code 32 before a value is skipped, the value is the run of bytes above
// 32, and the rest of its line is dropped.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quibrano {

class ValueReader {
 public:
  // Longer runs are reported as TooLong rather than gathered without end;
  // blanks and the rest of a line are passed over without being kept.
  static constexpr size_t kMaxValueLength = 64 * 1024;
  // All a reader takes in before its values are complete, so that an
  // endless source (a pipe fed with blanks) ends too.
  static constexpr uint64_t kMaxBytes = 32ull * 1024 * 1024;

  enum class Status { Value, Missing, TooLong, ReadError };

  // Takes ownership of the open descriptor. waitMs >= 0: the descriptor is a
  // non-blocking pipe, and its data is awaited for at most that long in all
  // (ETIMEDOUT after that); a pipe without a writer gives no end of file.
  explicit ValueReader(int fd, int waitMs = -1);
  // Reads bytes held in memory (a section of a larger text), with the same
  // rules and bounds as a file.
  explicit ValueReader(std::string_view bytes);
  ~ValueReader();
  ValueReader(const ValueReader&) = delete;
  ValueReader& operator=(const ValueReader&) = delete;

  // TooLong: a value longer than kMaxValueLength. ReadError: Error() holds
  // the errno; EFBIG after kMaxBytes.
  Status Next();
  // The text of the last Value.
  std::string_view Text() const { return text_; }
  // The errno of the last ReadError.
  int Error() const { return error_; }
  // The line (from 1) the last Value or TooLong began on.
  size_t Line() const { return valueLine_; }

 private:
  bool Fill();  // false at the end, after an error or past kMaxBytes
  int Get();    // the next byte 0..255, or -1 where Fill is false
  bool AwaitData();
  ssize_t FromMemory();  // the next part of memory_ into buffer_

  int fd_;  // -1: the bytes are memory_
  std::string_view memory_;
  int waitMs_;
  int64_t deadlineNs_ = 0;
  char buffer_[16 * 1024];
  size_t pos_ = 0;
  size_t len_ = 0;
  uint64_t total_ = 0;
  bool ended_ = false;
  int error_ = 0;
  size_t lineFeeds_ = 0;
  size_t valueLine_ = 0;
  std::string text_;
};

}  // namespace quibrano

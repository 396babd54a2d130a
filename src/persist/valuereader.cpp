#include "valuereader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace quibrano {
namespace {

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

ValueReader::ValueReader(int fd, int waitMs) : fd_(fd), waitMs_(waitMs) {
  if (waitMs_ >= 0) deadlineNs_ = MonotonicNs() + int64_t{waitMs_} * 1'000'000;
}

ValueReader::ValueReader(std::string_view bytes) : fd_(-1), memory_(bytes), waitMs_(-1) {}

ValueReader::~ValueReader() {
  if (fd_ >= 0) close(fd_);
}

// A pipe is polled before every read: a read from a pipe that has no writer
// yet says "end of file" at once, while poll waits for a writer's data or
// its hang-up.
bool ValueReader::AwaitData() {
  for (;;) {
    const int64_t leftNs = deadlineNs_ - MonotonicNs();
    if (leftNs <= 0) {
      error_ = ETIMEDOUT;
      return false;
    }
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>((leftNs + 999'999) / 1'000'000));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) {
      error_ = errno;
      return false;
    }
  }
}

bool ValueReader::Fill() {
  if (ended_) return false;
  for (;;) {
    if (total_ >= kMaxBytes) {
      error_ = EFBIG;
      break;
    }
    if (waitMs_ >= 0 && !AwaitData()) break;
    const ssize_t n = fd_ >= 0 ? read(fd_, buffer_, sizeof buffer_) : FromMemory();
    if (n > 0) {
      len_ = static_cast<size_t>(n);
      pos_ = 0;
      total_ += len_;
      return true;
    }
    if (n < 0 && (errno == EINTR || (errno == EAGAIN && waitMs_ >= 0))) continue;
    if (n < 0) error_ = errno;
    break;
  }
  ended_ = true;
  return false;
}

ssize_t ValueReader::FromMemory() {
  const size_t n = std::min(memory_.size(), sizeof buffer_);
  std::memcpy(buffer_, memory_.data(), n);
  memory_.remove_prefix(n);
  return static_cast<ssize_t>(n);
}

int ValueReader::Get() {
  if (pos_ == len_ && !Fill()) return -1;
  const char c = buffer_[pos_++];
  if (c == '\n') ++lineFeeds_;
  return static_cast<unsigned char>(c);
}

ValueReader::Status ValueReader::Next() {
  int c = Get();
  while (c >= 0 && c <= 32) c = Get();
  if (c < 0) return error_ != 0 ? Status::ReadError : Status::Missing;

  valueLine_ = lineFeeds_ + 1;
  text_.clear();
  while (c > 32) {
    if (text_.size() == kMaxValueLength) return Status::TooLong;
    text_.push_back(static_cast<char>(c));
    c = Get();
  }
  if (c < 0 && error_ != 0) return Status::ReadError;
  // The value is whole; a read error while dropping the rest of its line
  // shows up at the next value.
  while (c >= 0 && c != '\n') c = Get();
  return Status::Value;
}

}  // namespace quibrano

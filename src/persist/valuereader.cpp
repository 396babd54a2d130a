#include "valuereader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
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

ValueReader::~ValueReader() { close(fd_); }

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
    const ssize_t n = read(fd_, buffer_, sizeof buffer_);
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

int ValueReader::Get() {
  if (pos_ == len_ && !Fill()) return -1;
  return static_cast<unsigned char>(buffer_[pos_++]);
}

ValueReader::Status ValueReader::Next() {
  int c = Get();
  while (c >= 0 && c <= 32) c = Get();
  if (c < 0) return error_ != 0 ? Status::ReadError : Status::Missing;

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

// Holds the process's file size limit at a few bytes and ignores SIGXFSZ, so
// a write past it fails with EFBIG the way a full disk fails it: for root too
// and without a mount. Lifted when it goes, or earlier with Lift().
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace quibrano::testsupport {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit() { Lift(); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  void Lift();

 private:
  rlimit saved_{};
  sighandler_t previous_{};
  bool lifted_ = false;
};

}  // namespace quibrano::testsupport

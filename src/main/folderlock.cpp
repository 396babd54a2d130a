#include "folderlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>

namespace quibrano {
namespace {

// The id the holder wrote; 0 when there is none (yet).
pid_t ReadHolder(int fd) {
  char text[32];
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  long value = 0;
  const auto [end, ec] = std::from_chars(text, text + n, value);
  if (ec != std::errc() || end == text || value <= 0 || (end < text + n && *end != '\n')) return 0;
  return static_cast<pid_t>(value);
}

}  // namespace

FolderLock::~FolderLock() {
  if (fd_ >= 0) close(fd_);
}

FolderLock::Outcome FolderLock::Take(const std::string& folder) {
  const std::string path = folder + "/" + kFileName;
  // No link followed (a link could point the truncation below at any file),
  // no pipe waited on, and no descriptor left to a child.
  const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | flags, 0644);
  const bool writable = fd >= 0;
  int failure = errno;
  // A folder the program may not write still runs; a lock that exists can
  // be taken for reading too. When there is none, the reason is still the
  // folder's permission, not the missing file.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    fd = open(path.c_str(), O_RDONLY | flags);
    if (fd < 0 && errno != ENOENT) failure = errno;
  }
  if (fd < 0) {
    why_ = path + ": " + std::strerror(failure);
    return Outcome::Unlockable;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why_ = path + ": not a regular file";
    close(fd);
    return Outcome::Unlockable;
  }
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      why_ = path + ": " + std::strerror(errno);
      close(fd);
      return Outcome::Unlockable;
    }
    // The holder writes its id right after it locks; a start at that very
    // moment waits a little for it.
    for (int attempt = 0; attempt < 20 && (holder_ = ReadHolder(fd)) == 0; ++attempt)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    close(fd);
    return Outcome::HeldByOther;
  }
  fd_ = fd;
  // Best effort: the lock holds without the id, only a refusal lacks it.
  if (writable && ftruncate(fd, 0) == 0) {
    const std::string text = std::to_string(getpid()) + "\n";
    const ssize_t written = pwrite(fd, text.data(), text.size(), 0);
    static_cast<void>(written);
  }
  return Outcome::Locked;
}

std::string HeldByOtherText(const std::string& folder, pid_t holder) {
  const std::string who = holder > 0 ? "process " + std::to_string(holder) : "a process whose id is unknown";
  return "another quibrano (" + who + ") already runs in " + folder + "; this one ends without writing anything";
}

}  // namespace quibrano

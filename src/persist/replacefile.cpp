#include "replacefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <atomic>
#include <ctime>
#include <mutex>
#include <vector>

namespace quibrano {
namespace {

constexpr char kTemporaryPrefix[] = ".quibrano-";
constexpr char kTemporarySuffix[] = ".tmp";
constexpr size_t kTemporaryDigits = 12;

// A symbolic link is followed, so the file it names is replaced and the
// link stays, as writing in place would have done.
std::string ResolveTarget(const std::string& name) {
  struct stat st {};
  if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
  char resolved[PATH_MAX];
  if (realpath(name.c_str(), resolved) == nullptr) return name;
  return resolved;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A name nobody else is likely to use; O_EXCL settles the rest.
std::string TemporaryName(const std::string& folder) {
  // Per thread: the relays' state is replaced off the event loop.
  thread_local uint64_t state = 0;
  if (state == 0) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    state = (static_cast<uint64_t>(ts.tv_nsec) << 20) ^ static_cast<uint64_t>(ts.tv_sec) ^
            (static_cast<uint64_t>(getpid()) << 40) ^ 0x9e3779b97f4a7c15ull;
  }
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  static const char kHex[] = "0123456789abcdef";
  std::string name = folder + "/" + kTemporaryPrefix;
  for (size_t k = 0; k < kTemporaryDigits; ++k) name.push_back(kHex[(state >> (4 * k)) & 15]);
  return name + kTemporarySuffix;
}

bool IsTemporaryName(const std::string& name) {
  const std::string_view prefix = kTemporaryPrefix;
  const std::string_view suffix = kTemporarySuffix;
  if (name.size() != prefix.size() + kTemporaryDigits + suffix.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  return std::all_of(name.begin() + static_cast<ptrdiff_t>(prefix.size()),
                     name.end() - static_cast<ptrdiff_t>(suffix.size()),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Root may write anything, so for root a file that nobody may write counts
// as protected; everyone else gets the kernel's own answer for the
// effective user.
bool MayReplace(const std::string& target, const struct stat& st) {
  if (geteuid() == 0) return (st.st_mode & 0222) != 0;
  return faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0;
}

// A file as it was when it could not be read whole. Its change time and
// size belong to it, so a file changed since, or another one that reuses
// the inode, is not taken for it.
struct FileIdentity {
  dev_t dev;
  ino_t ino;
  off_t size;
  time_t seconds;
  long nanoseconds;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::mutex markedMutex;

std::vector<FileIdentity>& Marked() {
  static std::vector<FileIdentity> marked;
  return marked;
}

bool IsMarked(const struct stat& st) {
  const std::lock_guard lock(markedMutex);
  const auto& m = Marked();
  return std::find(m.begin(), m.end(), IdentityOf(st)) != m.end();
}

void Unmark(const struct stat& st) {
  const std::lock_guard lock(markedMutex);
  auto& m = Marked();
  m.erase(std::remove(m.begin(), m.end(), IdentityOf(st)), m.end());
}

std::atomic<SyncCall> syncCall{&fsync};

int Sync(int fd) {
  for (;;) {
    const int result = syncCall.load()(fd);
    if (result == 0 || errno != EINTR) return result;
  }
}

bool CopyBytes(int from, int to) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!WriteAll(to, std::string_view(buffer, static_cast<size_t>(n)))) return false;
  }
}

// Copies target to the first free "<target>.bak" name; an existing backup
// is never replaced. errno is set on failure.
bool KeepBackup(const std::string& target, const struct stat& st, std::string* backupName) {
  const int from = open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return false;
  int to = -1;
  std::string name;
  for (int k = 0; k < 10 && to < 0; ++k) {
    name = target + ".bak" + (k == 0 ? std::string() : "." + std::to_string(k));
    to = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (to < 0 && errno != EEXIST) break;
  }
  int failed = to < 0 ? errno : 0;
  if (to >= 0) {
    if (fchmod(to, st.st_mode & 07777) != 0 || !CopyBytes(from, to) || Sync(to) != 0) failed = errno;
    if (close(to) != 0 && failed == 0) failed = errno;
    if (failed != 0) unlink(name.c_str());
  }
  close(from);
  errno = failed;
  if (failed == 0) *backupName = name;
  return failed == 0;
}

}  // namespace

FileError IoError(int code) { return FileError{"E/A-Fehler " + std::to_string(code)}; }

void SetSyncCall(SyncCall call) { syncCall.store(call != nullptr ? call : &fsync); }

void MarkForBackup(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || IsMarked(st)) return;
  const std::lock_guard lock(markedMutex);
  Marked().push_back(IdentityOf(st));
}

void UnmarkForBackup(int fd) {
  struct stat st {};
  if (fstat(fd, &st) == 0) Unmark(st);
}

FileResult ReplaceFile(const std::string& name, std::string_view contents, FileAccess access,
                       std::string* note) {
  if (name.empty()) return IoError(kCannotCreate);
  const std::string target = ResolveTarget(name);

  // Only a regular file is replaced: renaming over a folder fails late, and
  // renaming over a device or pipe would swap the node itself.
  struct stat old {};
  const bool exists = stat(target.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) return IoError(kCannotCreate);
  if (exists && !MayReplace(target, old)) return IoError(kCannotCreate);

  if (exists && IsMarked(old)) {
    std::string backup;
    if (!KeepBackup(target, old, &backup)) return IoError(errno);
    Unmark(old);
    if (note != nullptr)
      *note = name + " could not be read whole when it was loaded; its contents are kept in " + backup;
  }

  const std::string folder = FolderOf(target);
  const mode_t createMode = access == FileAccess::OwnerOnly ? 0600 : 0666;
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = TemporaryName(folder);
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return IoError(kCannotCreate);
  // Held until the rename, so a start-up cleaning the folder leaves it be.
  (void)flock(fd, LOCK_EX | LOCK_NB);

  auto fail = [&](int code) {
    if (fd >= 0) close(fd);
    unlink(temporary.c_str());
    return IoError(code);
  };

  if (exists) {
    // The replacement is the same file to its owner and to others: owner
    // first (a change of owner clears set-id bits), then the mode. A file
    // holding a secret is its owner's alone, whatever mode it was given.
    (void)fchown(fd, old.st_uid, old.st_gid);
    const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : old.st_mode & 07777;
    if (fchmod(fd, mode) != 0) return fail(errno);
  } else if (access == FileAccess::OwnerOnly) {
    if (fchmod(fd, 0600) != 0) return fail(errno);
  }
  if (!WriteAll(fd, contents)) return fail(errno);
  if (Sync(fd) != 0) return fail(errno);
  if (rename(temporary.c_str(), target.c_str()) != 0) return fail(errno);
  // Every byte is on the disk already (fsync); closing only drops the lock.
  close(fd);

  // The rename itself reaches the disk with the folder: until then a power
  // cut may bring back the old file, so it is saved only once the folder
  // is. A folder that cannot be opened for reading or a file system that
  // cannot sync a folder (EINVAL) has nothing more to give.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    const int synced = Sync(dir);
    const int error = errno;
    close(dir);
    if (synced != 0 && error != EINVAL) return IoError(error);
  }
  return std::nullopt;
}

int RemoveStaleTemporaryFiles(const std::string& folder) {
  const int dirFd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return 0;
  DIR* dir = fdopendir(dirFd);
  if (dir == nullptr) {
    close(dirFd);
    return 0;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir))
    if (IsTemporaryName(entry->d_name)) names.emplace_back(entry->d_name);

  int removed = 0;
  const time_t now = time(nullptr);
  for (const std::string& name : names) {
    const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    struct stat here {};
    // The file opened must be the regular file the name still stands for.
    const bool ours = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                      fstatat(dirFd, name.c_str(), &here, AT_SYMLINK_NOFOLLOW) == 0 &&
                      here.st_dev == st.st_dev && here.st_ino == st.st_ino;
    const bool old = now - st.st_mtime >= kStaleAfterSeconds;
    if (ours && old && flock(fd, LOCK_EX | LOCK_NB) == 0 && unlinkat(dirFd, name.c_str(), 0) == 0)
      ++removed;
    close(fd);
  }
  closedir(dir);
  return removed;
}

}  // namespace quibrano

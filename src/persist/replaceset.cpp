#include "replaceset.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <optional>
#include <cstring>
#include <set>
#include <string_view>

#include "boundedread.h"

namespace quibrano {
namespace {

constexpr std::string_view kTitle = "quibrano replace set";
constexpr std::string_view kPrepared = "prepared";
constexpr std::string_view kCommitted = "committed";
constexpr std::string_view kEndLine = "end";

struct Entry {
  std::string temporary;
  std::string target;
  std::string backup;  // empty: there was no old file
};

std::string Why(int code) { return std::string(std::strerror(code)); }

std::string Absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

// A symbolic link stays and the file it names is replaced, as a save does.
std::string Target(const std::string& name) {
  struct stat st {};
  if (lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(name.c_str(), resolved) != nullptr) return resolved;
  }
  return Absolute(name);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string TemporaryName(const std::string& folder) {
  unsigned char random[6] = {};
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    const auto seed = static_cast<uint64_t>(getpid()) ^ static_cast<uint64_t>(time(nullptr));
    std::memcpy(random, &seed, sizeof random);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string name = folder + "/.quibrano-set-";
  for (const unsigned char b : random) {
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  return name + ".tmp";
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool MayReplace(const std::string& target, const struct stat& st) {
  if (geteuid() == 0) return (st.st_mode & 0222) != 0;
  return faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

std::string MarkerText(std::string_view state, const std::vector<Entry>& entries) {
  std::string text = std::string(kTitle) + "\n" + std::string(state) + "\n";
  for (const Entry& e : entries) text += e.temporary + "\t" + e.target + "\t" + e.backup + "\n";
  return text + std::string(kEndLine) + "\n";
}

// The marker as written, or nullopt when it is not one (never the case for
// a marker this program wrote: it is replaced whole).
struct Marker {
  bool committed = false;
  std::vector<Entry> entries;
};

std::optional<Marker> ParseMarker(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    if (lf == std::string_view::npos) return std::nullopt;
    lines.push_back(text.substr(0, lf));
    text.remove_prefix(lf + 1);
  }
  if (lines.size() < 3 || lines[0] != kTitle || lines.back() != kEndLine) return std::nullopt;
  if (lines[1] != kPrepared && lines[1] != kCommitted) return std::nullopt;
  Marker m;
  m.committed = lines[1] == kCommitted;
  for (size_t i = 2; i + 1 < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const size_t a = line.find('\t');
    const size_t b = a == std::string_view::npos ? a : line.find('\t', a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    Entry e{std::string(line.substr(0, a)), std::string(line.substr(a + 1, b - a - 1)), std::string(line.substr(b + 1))};
    if (e.temporary.empty() || e.target.empty() || e.temporary.front() != '/' || e.target.front() != '/')
      return std::nullopt;
    m.entries.push_back(std::move(e));
  }
  return m;
}

// The old file under its backup name too: a second link, which a kill
// cannot leave half-made. Where the folder's file system has no links, a
// copy goes to a temporary name first and is renamed.
bool KeepOld(const Entry& e) {
  if (e.backup.empty() || Exists(e.backup) || !Exists(e.target)) return true;
  if (link(e.target.c_str(), e.backup.c_str()) == 0) return true;
  const int from = open(e.target.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return false;
  struct stat st {};
  const std::string temporary = TemporaryName(FolderOf(e.backup));
  const int to = fstat(from, &st) == 0 ? open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777) : -1;
  bool ok = to >= 0;
  if (ok) {
    BoundedBytes old = ReadBounded(from, SIZE_MAX / 2);
    ok = old.error == 0 && WriteAll(to, old.bytes) && fsync(to) == 0;
    ok = close(to) == 0 && ok;
    ok = ok && rename(temporary.c_str(), e.backup.c_str()) == 0;
    if (!ok) unlink(temporary.c_str());
  }
  close(from);
  return ok;
}

// The renames after the commit; each is skipped once done, so this runs
// again after a kill. Empty, or why a file was not replaced.
std::string Apply(const std::vector<Entry>& entries, const std::string& marker) {
  std::set<std::string> folders;
  for (const Entry& e : entries) {
    folders.insert(FolderOf(e.target));
    if (!Exists(e.temporary)) continue;
    if (!KeepOld(e)) return e.target + ": its backup " + e.backup + " could not be made (" + Why(errno) + ")";
    if (rename(e.temporary.c_str(), e.target.c_str()) != 0) return e.target + ": " + Why(errno);
  }
  for (const std::string& folder : folders) SyncFolder(folder);
  unlink(marker.c_str());
  SyncFolder(FolderOf(Absolute(marker)));
  return {};
}

void Undo(const std::vector<Entry>& entries, const std::string& marker) {
  for (const Entry& e : entries) unlink(e.temporary.c_str());
  unlink(marker.c_str());
  SyncFolder(FolderOf(Absolute(marker)));
}

// Writes one new file as a temporary beside its target: the old file's
// mode and owner, else a new file's; a file holding a secret is its
// owner's alone, whatever mode it had.
std::string WriteTemporary(const Entry& e, const FileChange& change) {
  struct stat old {};
  const bool exists = stat(e.target.c_str(), &old) == 0;
  const mode_t createMode = change.access == FileAccess::OwnerOnly ? 0600 : 0666;
  const int fd = open(e.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
  if (fd < 0) return change.path + " cannot be written here (" + Why(errno) + ")";
  int failed = 0;
  if (exists) {
    (void)fchown(fd, old.st_uid, old.st_gid);
    if (fchmod(fd, change.access == FileAccess::OwnerOnly ? 0600 : old.st_mode & 07777) != 0) failed = errno;
  } else if (change.access == FileAccess::OwnerOnly && fchmod(fd, 0600) != 0) {
    failed = errno;
  }
  if (failed == 0 && (!WriteAll(fd, change.contents) || fsync(fd) != 0)) failed = errno;
  if (close(fd) != 0 && failed == 0) failed = errno;
  return failed == 0 ? std::string() : change.path + " cannot be written (" + Why(failed) + ")";
}

}  // namespace

ReplaceSetResult ReplaceFilesTogether(const std::vector<FileChange>& changes, const std::string& marker) {
  ReplaceSetResult out;
  if (Exists(marker)) {
    out.problem = "an earlier restore is unfinished (" + marker + " exists); the next start completes it";
    return out;
  }
  // Every check before anything is written.
  std::vector<Entry> entries;
  std::set<std::string> names;
  for (const FileChange& change : changes) {
    Entry e;
    e.target = Target(change.path);
    if (e.target.find_first_of("\t\n") != std::string::npos) {
      out.problem = change.path + ": a name with a tab or a line break is not replaced this way";
      return out;
    }
    struct stat st {};
    if (stat(e.target.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode) || !MayReplace(e.target, st)) {
        out.problem = change.path + " may not be replaced (" + IoError(kCannotCreate).text + ")";
        return out;
      }
      for (int k = 0; k < 10 && e.backup.empty(); ++k) {
        const std::string name = e.target + ".bak" + (k == 0 ? std::string() : "." + std::to_string(k));
        if (!Exists(name) && !names.contains(name)) e.backup = name;
      }
      if (e.backup.empty()) {
        out.problem = change.path + ": its backups .bak to .bak.9 all exist; remove old ones first";
        return out;
      }
      names.insert(e.backup);
    } else if (errno != ENOENT) {
      out.problem = change.path + " cannot be read (" + Why(errno) + ")";
      return out;
    }
    e.temporary = TemporaryName(FolderOf(e.target));
    entries.push_back(std::move(e));
  }

  // The list first, so that a kill from here on leaves nothing unknown.
  if (const FileResult written = ReplaceFile(marker, MarkerText(kPrepared, entries), FileAccess::OwnerOnly)) {
    out.problem = marker + " cannot be written (" + written->text + ")";
    return out;
  }
  std::set<std::string> folders;
  for (size_t i = 0; i < entries.size(); ++i) {
    out.problem = WriteTemporary(entries[i], changes[i]);
    if (!out.problem.empty()) {
      Undo(entries, marker);
      return out;
    }
    folders.insert(FolderOf(entries[i].target));
  }
  // A committed marker must find its temporary files after a power cut.
  for (const std::string& folder : folders) SyncFolder(folder);
  if (const FileResult written = ReplaceFile(marker, MarkerText(kCommitted, entries), FileAccess::OwnerOnly)) {
    Undo(entries, marker);
    out.problem = marker + " cannot be written (" + written->text + ")";
    return out;
  }
  out.committed = true;
  out.problem = Apply(entries, marker);
  if (!out.problem.empty()) {
    out.problem += "; the next start completes the replacement";
    return out;
  }
  for (const Entry& e : entries)
    if (!e.backup.empty()) out.backups.push_back(e.backup);
  return out;
}

ReplaceSetRecovery CompleteReplaceSet(const std::string& marker) {
  ReplaceSetRecovery out;
  const int fd = open(marker.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno != ENOENT) out = {marker + " cannot be read (" + Why(errno) + "); an interrupted restore may be unfinished", true};
    return out;
  }
  struct stat st {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const BoundedBytes read = regular ? ReadBounded(fd, 1024 * 1024) : BoundedBytes{};
  close(fd);
  const std::optional<Marker> m = regular && read.error == 0 && !read.larger ? ParseMarker(read.bytes) : std::nullopt;
  if (!m) return {marker + " is not a list of files this program wrote; left as it is", true};
  if (!m->committed) {
    Undo(m->entries, marker);
    return {"an interrupted restore was undone before it took effect: every file is as before it", false};
  }
  if (const std::string problem = Apply(m->entries, marker); !problem.empty())
    return {"an interrupted restore could not be completed: " + problem, true};
  return {"an interrupted restore was completed: every file is the restored one", false};
}

}  // namespace quibrano

// Whole-file replacement: the new contents go to a temporary file in the
// target's folder and are renamed over the target only once every byte is
// written and flushed to the disk, so a failed save leaves the old file as
// it was.
#pragma once

#include <string>
#include <string_view>

#include "fileerror.h"

namespace quibrano {

enum class FileAccess {
  Shared,     // a new file as the umask allows
  OwnerOnly,  // readable and writable by its owner only, new or replaced
};

// "E/A-Fehler <code>".
FileError IoError(int code);
constexpr int kCannotCreate = 105;

// 105, with nothing written, when the file cannot be created (empty name,
// missing or read-only folder, a name that is a folder or a device) or is
// one the user may not write (root: one without any write permission bit);
// the errno of the failing step after that. The temporary file never
// outlives a failure. An existing file keeps its owner where allowed, and
// its mode unless access is OwnerOnly. When the file was marked by MarkForBackup, its old contents
// are first copied to "<file>.bak" (".bak.1" to ".bak.9" when that exists
// already) and *note, when given, says so; a failed copy fails the save.
[[nodiscard]] FileResult ReplaceFile(const std::string& name, std::string_view contents,
                                     FileAccess access, std::string* note = nullptr);

// How a replacement reaches the disk: fsync(2) on the new file before it
// is renamed over the old one, and on its folder after, before the save
// counts as done. Tests put a counting or failing one in; nullptr puts
// fsync back.
using SyncCall = int (*)(int fd);
void SetSyncCall(SyncCall call);

// The open file could not be read whole (a malformed value, an overlong
// line, a read error): the next replacement keeps its old contents first.
// Marks follow the file itself (device, inode, size and modification
// time), whatever name it is saved under; a file changed since is no longer
// the one marked.
void MarkForBackup(int fd);
// The open file has been read whole again: replacing it loses nothing.
void UnmarkForBackup(int fd);

// Removes the temporary files killed saves left in folder: regular files
// named ".quibrano-<12 hex digits>.tmp", owned by this user, locked by no
// save in progress and unchanged for at least kStaleAfterSeconds. Returns
// how many were removed.
constexpr int kStaleAfterSeconds = 60;
int RemoveStaleTemporaryFiles(const std::string& folder);

}  // namespace quibrano

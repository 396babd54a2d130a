// Several files replaced as one step: a kill or a power cut at any moment
// leaves either every old file or every new one, once the next start has
// run CompleteReplaceSet. Each old file is kept as "<name>.bak" (".bak.1"
// to ".bak.9" when that exists).
//
// How: every new file is written beside its target as a temporary file and
// flushed, with a marker in the working folder listing them ("prepared").
// The marker is then replaced by one saying "committed" (the step that
// decides), after which each old file gets its backup name as a second
// link and the temporary file is renamed over it. A start that finds a
// prepared marker removes the temporary files; one that finds a committed
// marker does the rest of the renames. Every step can be done again, so a
// kill during the completion is completed by the start after.
#pragma once

#include <string>
#include <vector>

#include "replacefile.h"

namespace quibrano {

inline constexpr char kReplaceSetMarker[] = ".quibrano-replace-set";

struct FileChange {
  std::string path;
  std::string contents;
  FileAccess access = FileAccess::Shared;
};

struct ReplaceSetResult {
  // Empty when every file was replaced; else why, for a person. Unless
  // committed is set, every file is then as it was.
  std::string problem;
  bool committed = false;
  std::vector<std::string> backups;  // the old files' new names
};

// Checks first that every target may be replaced as ReplaceFile would (a
// regular file the user may write, in a folder that exists) and has a free
// backup name; nothing is written before that. An existing file keeps its
// mode and owner.
ReplaceSetResult ReplaceFilesTogether(const std::vector<FileChange>& changes,
                                      const std::string& marker = kReplaceSetMarker);

// At start-up, before any of the files is read: completes or undoes what a
// killed ReplaceFilesTogether left. A line for the journal, empty when
// there was nothing to do; problem is set when something could not be done
// (the marker then stays for the next start).
struct ReplaceSetRecovery {
  std::string note;
  bool problem = false;
};
ReplaceSetRecovery CompleteReplaceSet(const std::string& marker = kReplaceSetMarker);

}  // namespace quibrano

#include "restorer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "backupfile.h"
#include "boundedread.h"
#include "configfile.h"
#include "controller.h"
#include "extensionsettings.h"
#include "journal.h"
#include "locationsection.h"
#include "logcategories.h"
#include "replacefile.h"
#include "replaceset.h"
#include "rulesfile.h"
#include "settingsfile.h"

namespace quibrano {
namespace {

using Captions = std::array<std::string, 8>;

// relf.ini as the next save would write it, with the restored captions:
// its configuration name, password, remote port and Remote switch are the
// running ones, which a backup never carries.
class RestoredSettings : public SettingsView {
 public:
  RestoredSettings(const Captions& captions, bool remote) : captions_(captions), remote_(remote) {}
  std::string Caption(int i) const override { return captions_.at(static_cast<size_t>(i)); }
  void SetCaption(int, const std::string&) override {}
  bool RemoteSwitch() const override { return remote_; }
  void SetRemoteSwitch(bool) override {}

 private:
  const Captions& captions_;
  bool remote_;
};

struct Current {
  bool exists = false;
  std::string bytes;
  std::string problem;
};

// A file as it is now, to leave alone what would not change.
Current ReadCurrent(const std::string& path) {
  Current out;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) out.problem = path + " cannot be read (" + std::strerror(errno) + ")";
    return out;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    out.problem = path + " is not a regular file";
    return out;
  }
  BoundedBytes read = ReadBounded(fd, kMaxExtensionSettingsBytes);
  close(fd);
  if (read.error != 0) out.problem = path + " cannot be read (" + std::strerror(read.error) + ")";
  if (read.larger) out.problem = path + " is larger than " + std::to_string(kMaxExtensionSettingsBytes) + " bytes";
  out.exists = true;
  out.bytes = std::move(read.bytes);
  return out;
}

Captions CaptionsOf(const Controller& controller) {
  Captions captions;
  for (int i = 0; i < 8; ++i) captions[static_cast<size_t>(i)] = controller.Caption(i);
  return captions;
}

Store RunningSetup(const Controller& controller) {
  Store store;
  static_cast<Tables&>(store) = controller.Tables();
  store.PortNumber = controller.PortNumber();
  return store;
}

}  // namespace

Restorer::Restorer(Controller& controller, std::string version) : controller_(controller), version_(std::move(version)) {}

Restorer::Made Restorer::Backup() const {
  BackupWritten written = BackupText(RunningSetup(controller_), CaptionsOf(controller_), version_);
  return {std::move(written.text), std::move(written.problem)};
}

Restorer::Outcome Restorer::Restore(std::string_view text, const std::string& name, const std::string& source) {
  const auto refuse = [&](const std::string& why, bool theBackups) {
    JournalProblem(lcFiles(), "restore from " + name + " (" + source + ") refused, nothing changed: " + why);
    return Outcome{why, theBackups};
  };
  BackupRead read = ReadBackup(text, name);
  if (!read.fault.empty()) return refuse(read.fault, true);

  const std::string& configName = controller_.Tables().ConfigName;
  if (configName.empty()) return refuse("no configuration file is named (relf.ini's first line is empty)", false);
  Store restored = std::move(read.store);
  restored.ConfigName = configName;

  std::vector<FileChange> changes;
  std::vector<std::string> parts;
  const auto add = [&](const std::string& path, std::string contents, FileAccess access, const char* part) {
    Current now = ReadCurrent(path);
    if (!now.problem.empty()) return now.problem;
    if (now.exists && now.bytes == contents) return std::string();
    // A configuration without rules and without a companion has none
    // after the restore either, as after a save.
    if (!now.exists && contents == RulesText(SunRules{}) && path == RulesFileName(configName)) return std::string();
    changes.push_back({path, std::move(contents), access});
    parts.emplace_back(part);
    return std::string();
  };
  Store settings;
  static_cast<RemoteSettings&>(settings) = controller_.RemoteAccess();
  settings.ConfigName = configName;
  const RestoredSettings captions(read.captions, controller_.RemoteOn());
  const Current conf = ReadCurrent(kExtensionSettingsFile);
  if (!conf.problem.empty()) return refuse(conf.problem, false);
  for (const std::string& problem :
       {add(configName, ConfigText(restored), FileAccess::Shared, "configuration"),
        add(RulesFileName(configName), RulesText(restored.Rules), FileAccess::Shared, "rules"),
        add(kSettingsFile, SettingsText(settings, captions), FileAccess::OwnerOnly, "captions"),
        add(kExtensionSettingsFile, WithLocation(conf.bytes, restored.Location), FileAccess::Shared, "location")})
    if (!problem.empty()) return refuse(problem, false);

  const ReplaceSetResult replaced = ReplaceFilesTogether(changes);
  if (!replaced.problem.empty() && !replaced.committed) return refuse(replaced.problem, false);
  if (!replaced.problem.empty()) {
    // Past the point of no return: the next start completes the files, so
    // the run takes the restored setup now too.
    JournalProblem(lcFiles(), "restore from " + name + " (" + source + ") not complete: " + replaced.problem);
    controller_.TakeRestored(restored, read.captions, source);
    return {replaced.problem, false};
  }

  std::string what = "restored from " + name + " (" + source + "), written by version " + read.version + ": ";
  if (parts.empty()) what += "every file was the same already";
  for (size_t i = 0; i < parts.size(); ++i) what += (i ? ", " : "") + parts[i];
  if (!replaced.backups.empty()) {
    what += "; the previous files kept as";
    for (const std::string& backup : replaced.backups) what += " " + backup;
  }
  JournalEvent(lcFiles(), what);
  controller_.TakeRestored(restored, read.captions, source);
  return {};
}

std::string Restorer::BackupToFile(const std::string& path) const {
  const Made made = Backup();
  std::string why = made.why;
  if (why.empty()) {
    // No secret in it: readable as any file the user makes.
    if (const FileResult written = ReplaceFile(path, made.text, FileAccess::Shared)) why = written->text;
  }
  if (why.empty())
    JournalEvent(lcFiles(), "backup written to " + path);
  else
    JournalProblem(lcFiles(), "backup to " + path + " not written: " + why);
  return why;
}

Restorer::Outcome Restorer::RestoreFromFile(const std::string& path, const std::string& source) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  std::string why;
  BoundedBytes read;
  if (fd < 0) {
    why = path + " cannot be read (" + std::strerror(errno) + ")";
  } else {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      why = path + " is not a regular file";
    } else {
      // One byte more than a backup may have, so a larger file is told as such.
      read = ReadBounded(fd, kMaxBackupBytes + 1);
      if (read.error != 0) why = path + " cannot be read (" + std::strerror(read.error) + ")";
    }
    close(fd);
  }
  if (!why.empty()) {
    // Nothing is touched before the backup is read whole.
    JournalProblem(lcFiles(), "restore from " + path + " (" + source + ") refused, nothing changed: " + why);
    return {why, true};
  }
  return Restore(read.bytes, path, source);
}

}  // namespace quibrano

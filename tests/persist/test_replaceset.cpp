// Several files replaced as one: all new or all old, whatever moment a
// kill comes at, once the next start has completed what was left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "filesizelimit.h"
#include "persisttest.h"
#include "replaceset.h"

namespace quibrano {
namespace {

using testing::FolderEntries;
using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;

// Four files, one of them new, one in another folder, as a restore
// replaces the configuration, its rules, relf.ini and quibrano.conf.
struct Files {
  std::vector<std::string> paths = {"elsewhere/yard.dat", "elsewhere/yard.dat.rules", "relf.ini", "quibrano.conf"};
  std::vector<std::string> old = {std::string(40'000, 'o'), "", "old settings\r\n", "[location]\nlatitude = 1\n"};
  std::vector<std::string> now = {std::string(40'000, 'n'), "[holidays]\n", "new settings\r\n", "[location]\nlatitude = 2\n"};

  void WriteOld() const {
    std::filesystem::create_directories("elsewhere");
    for (size_t i = 0; i < paths.size(); ++i) {
      std::filesystem::remove(paths[i]);
      if (i != 1) WriteBytes(paths[i], old[i]);
    }
    chmod("relf.ini", 0644);  // a copy readable by others: replaced, it is the owner's only
  }
  std::vector<FileChange> Changes() const {
    std::vector<FileChange> changes;
    for (size_t i = 0; i < paths.size(); ++i)
      changes.push_back({paths[i], now[i], i == 2 ? FileAccess::OwnerOnly : FileAccess::Shared});
    return changes;
  }
  // "old", "new" or what it is.
  std::string State() const {
    bool allOld = !std::filesystem::exists(paths[1]), allNew = true;
    for (size_t i = 0; i < paths.size(); ++i) {
      const std::string bytes = std::filesystem::exists(paths[i]) ? ReadBytes(paths[i]) : "(none)";
      if (i != 1) allOld = allOld && bytes == old[i];
      allNew = allNew && bytes == now[i];
    }
    return allOld ? "old" : allNew ? "new" : "a mix";
  }
};

// No temporary file and no marker left anywhere. (A kill while the marker
// itself is replaced leaves that replacement's temporary file, which the
// start-up removes with every other one a save left.)
std::vector<std::string> Leftovers() {
  std::vector<std::string> left;
  for (const char* folder : {".", "elsewhere"})
    for (const std::string& name : std::filesystem::exists(folder) ? FolderEntries(folder) : std::vector<std::string>{})
      if (name.starts_with(".quibrano-set-") || name == kReplaceSetMarker) left.push_back(std::string(folder) + "/" + name);
  return left;
}

TEST(ReplaceSet, ReplacesEveryFileAndKeepsTheOldOnesAsBackups) {
  TempFolder folder;
  Files files;
  files.WriteOld();
  WriteBytes("relf.ini.bak", "an older backup");
  const ReplaceSetResult result = ReplaceFilesTogether(files.Changes());
  ASSERT_EQ(result.problem, "");
  EXPECT_EQ(files.State(), "new");
  EXPECT_EQ(ReadBytes("elsewhere/yard.dat.bak"), files.old[0]);
  EXPECT_EQ(ReadBytes("relf.ini.bak"), "an older backup");
  EXPECT_EQ(ReadBytes("relf.ini.bak.1"), files.old[2]);
  EXPECT_FALSE(std::filesystem::exists("elsewhere/yard.dat.rules.bak"));  // there was none
  EXPECT_EQ(result.backups.size(), 3u);
  struct stat st {};
  ASSERT_EQ(stat("relf.ini", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST(ReplaceSet, AFileThatMayNotBeReplacedStopsItBeforeAnythingIsWritten) {
  TempFolder folder;
  Files files;
  // The last: the disk fills up while the new files are written.
  for (const auto& [why, prepare] : std::vector<std::pair<std::string, std::function<void()>>>{
           {"may not be replaced", [] { chmod("quibrano.conf", 0444); }},
           {"may not be replaced", [] { std::filesystem::create_directories("elsewhere/yard.dat.rules"); }},
           {"remove old ones first",
            [] {
              WriteBytes("relf.ini.bak", "");
              for (int k = 1; k <= 9; ++k) WriteBytes("relf.ini.bak." + std::to_string(k), "");
            }},
           {"cannot be written (File too large)", [] {}}}) {
    SCOPED_TRACE(why);
    for (const std::string& name : FolderEntries("."))
      if (name.starts_with("relf.ini.bak")) std::filesystem::remove(name);
    std::filesystem::remove_all("elsewhere");
    files.WriteOld();
    chmod("quibrano.conf", 0644);
    prepare();
    std::optional<testsupport::FileSizeLimit> full;
    if (why.starts_with("cannot be written")) full.emplace(4096);
    const ReplaceSetResult result = ReplaceFilesTogether(files.Changes());
    full.reset();
    EXPECT_NE(result.problem.find(why), std::string::npos) << result.problem;
    EXPECT_FALSE(result.committed);
    EXPECT_EQ(ReadBytes("elsewhere/yard.dat"), files.old[0]);
    EXPECT_EQ(ReadBytes("relf.ini"), files.old[2]);
    EXPECT_EQ(ReadBytes("quibrano.conf"), files.old[3]);
    EXPECT_FALSE(std::filesystem::exists("elsewhere/yard.dat.bak"));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

// A child replaces the files and is killed at a random moment of it; the
// next start's completion then leaves the old files or the new ones.
TEST(ReplaceSet, AKillAtAnyMomentLeavesTheOldFilesOrTheNewOnes) {
  TempFolder folder;
  Files files;
  const auto run = [&files](std::chrono::microseconds killAfter) {
    files.WriteOld();
    for (const std::string& name : FolderEntries(".")) if (name.ends_with(".bak")) std::filesystem::remove(name);
    for (const std::string& name : FolderEntries("elsewhere")) if (name.ends_with(".bak")) std::filesystem::remove("elsewhere/" + name);
    // The child says when it begins, so the moments fall within its work
    // rather than within the fork.
    int ready[2];
    if (pipe(ready) != 0) return std::chrono::microseconds(0);
    const pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      const char go = 1;
      if (write(ready[1], &go, 1) != 1) _exit(2);
      const bool ok = ReplaceFilesTogether(files.Changes()).problem.empty();
      if (write(ready[1], &go, 1) != 1) _exit(2);
      _exit(ok ? 0 : 1);
    }
    close(ready[1]);
    char go = 0;
    (void)read(ready[0], &go, 1);
    const auto start = std::chrono::steady_clock::now();
    if (killAfter.count() >= 0) {
      std::this_thread::sleep_for(killAfter);
      kill(child, SIGKILL);
    }
    (void)read(ready[0], &go, 1);  // its end, or the kill's
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    close(ready[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return took;
  };
  // How long a whole replacement takes here.
  const auto whole = run(std::chrono::microseconds(-1));
  ASSERT_EQ(files.State(), "new");

  std::mt19937 random(20261213);
  std::uniform_int_distribution<int64_t> moment(0, whole.count() * 6 / 5);
  std::map<std::string, int> seen;
  for (int round = 0; round < 20; ++round) {
    const auto killAfter = std::chrono::microseconds(moment(random));
    run(killAfter);
    const ReplaceSetRecovery recovery = CompleteReplaceSet();
    EXPECT_FALSE(recovery.problem) << recovery.note;
    const std::string state = files.State();
    ++seen[state];
    ++seen[recovery.note.substr(0, recovery.note.find(':'))];
    EXPECT_NE(state, "a mix") << "killed after " << killAfter.count() << " us; " << recovery.note;
    EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << "killed after " << killAfter.count() << " us";
    if (state == "new") {
      EXPECT_EQ(ReadBytes("relf.ini.bak"), files.old[2]);
    }
  }
  for (const auto& [what, times] : seen) std::printf("%d x %s\n", times, what.empty() ? "nothing to complete" : what.c_str());
}

// The moments a random kill rarely hits, set up by hand: one file
// replaced, the other's new version still a temporary file.
TEST(ReplaceSet, TheNextStartCompletesACommittedSetAndUndoesAPreparedOne) {
  for (const bool committed : {true, false}) {
    TempFolder folder;
    const std::string here = folder.path().string() + "/";
    WriteBytes("a", "new a");
    WriteBytes("a.bak", "old a");
    WriteBytes("b", "old b");
    WriteBytes(".quibrano-set-000000000002.tmp", "new b");
    if (!committed) WriteBytes("a", "old a");
    WriteBytes(kReplaceSetMarker, std::string("quibrano replace set\n") + (committed ? "committed" : "prepared") +
                                      "\n" + here + ".quibrano-set-000000000001.tmp\t" + here + "a\t" + here +
                                      "a.bak\n" + here + ".quibrano-set-000000000002.tmp\t" + here + "b\t" + here +
                                      "b.bak\nend\n");
    const ReplaceSetRecovery recovery = CompleteReplaceSet();
    EXPECT_FALSE(recovery.problem) << recovery.note;
    EXPECT_EQ(ReadBytes("a"), committed ? "new a" : "old a");
    EXPECT_EQ(ReadBytes("b"), committed ? "new b" : "old b");
    EXPECT_EQ(ReadBytes("b.bak"), committed ? "old b" : "");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

TEST(ReplaceSet, AMarkerItDidNotWriteIsLeftAlone) {
  TempFolder folder;
  WriteBytes(kReplaceSetMarker, "quibrano replace set\ncommitted\n/etc/passwd\n");
  const ReplaceSetRecovery recovery = CompleteReplaceSet();
  EXPECT_TRUE(recovery.problem);
  EXPECT_NE(recovery.note.find("left as it is"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(kReplaceSetMarker));
  EXPECT_EQ(CompleteReplaceSet(kReplaceSetMarker + std::string(".none")).note, "");
}

}  // namespace
}  // namespace quibrano

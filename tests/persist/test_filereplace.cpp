// Saving replaces the file whole: whatever fails, the old file stays byte
// for byte and no temporary file is left behind. The failing folders are
// real for root too (CI runs as root, and root ignores permission bits).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include <functional>
#include <string>

#include "configfile.h"
#include "filesizelimit.h"
#include "persisttest.h"
#include "replacefile.h"
#include "settingsfile.h"
#include "store.h"

namespace quibrano {
namespace {

using testsupport::FileSizeLimit;

using namespace quibrano::testing;

const char kOldContents[] = "old configuration\r\nstays as it was\r\n";

class SaveFixture : public ::testing::Test {
 protected:
  void SetUp() override { FillStore(store, false); }

  // Saves into `name` inside `where` (which holds only the old file) and
  // checks that the save failed with `message` and changed nothing there.
  void ExpectFailedSave(const fs::path& where, const std::string& name, const std::string& message) {
    const std::vector<std::string> before = FolderEntries(where);
    const FileResult result = SaveConfig(store);
    ASSERT_TRUE(result.has_value()) << "the save into " << name << " should fail";
    EXPECT_EQ(result->text, message);
    EXPECT_EQ(FolderEntries(where), before);
    if (fs::is_regular_file(where / "old.dat")) {
      EXPECT_EQ(ReadBytes(where / "old.dat"), kOldContents);
    }
  }

  TempFolder folder_;
  Store store;
};
using SaveFailureTest = SaveFixture;
using SaveTest = SaveFixture;

// Each case prepares a target that cannot be created and names it.
struct UncreatableCase {
  const char* name;
  std::function<std::string(const fs::path& folder, std::string* skip)> prepare;
};

void PrintTo(const UncreatableCase& c, std::ostream* os) { *os << c.name; }

class UncreatableTest : public SaveFixture, public ::testing::WithParamInterface<UncreatableCase> {};

TEST_P(UncreatableTest, ReportsE105AndWritesNothing) {
  fs::create_directory("place");
  WriteBytes("place/old.dat", kOldContents);
  std::string skip;
  store.ConfigName = GetParam().prepare(folder_.path() / "place", &skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  ExpectFailedSave(folder_.path() / "place", store.ConfigName, "E/A-Fehler 105");
}

INSTANTIATE_TEST_SUITE_P(
    Table, UncreatableTest,
    ::testing::Values(
        UncreatableCase{"EmptyName", [](const fs::path&, std::string*) { return std::string(); }},
        UncreatableCase{"MissingFolder",
                        [](const fs::path& f, std::string*) { return (f / "gone" / "x.dat").string(); }},
        UncreatableCase{"ParentIsAFile",
                        [](const fs::path& f, std::string*) { return (f / "old.dat" / "x.dat").string(); }},
        UncreatableCase{"NameIsAFolder",
                        [](const fs::path& f, std::string*) {
                          fs::create_directory(f / "sub.dat");
                          return (f / "sub.dat").string();
                        }},
        UncreatableCase{"NameIsAPipe",
                        [](const fs::path& f, std::string*) {
                          mkfifo((f / "pipe.dat").c_str(), 0644);
                          return (f / "pipe.dat").string();
                        }},
        UncreatableCase{"WriteProtectedFolder",
                        [](const fs::path& f, std::string* skip) {
                          if (geteuid() == 0)
                            *skip = "root writes into a mode 555 folder anyway";
                          else
                            fs::permissions(f, fs::perms::owner_read | fs::perms::owner_exec);
                          return (f / "old.dat").string();
                        }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SaveFailureTest, ReadOnlyMountReportsE105AndKeepsTheOldFile) {
  TmpfsMount mount(folder_.path() / "ro", "size=64k");
  if (!mount.ok()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  WriteBytes("ro/old.dat", kOldContents);
  ASSERT_TRUE(mount.MakeReadOnly());
  store.ConfigName = "ro/old.dat";
  ExpectFailedSave("ro", store.ConfigName, "E/A-Fehler 105");
}

TEST_F(SaveFailureTest, FullDiskReportsTheErrorNumberAndKeepsTheOldFile) {
  TmpfsMount mount(folder_.path() / "tiny", "size=64k");
  if (!mount.ok()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  WriteBytes("tiny/old.dat", kOldContents);
  {
    std::ofstream filler("tiny/filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) {
    }
  }
  store.ConfigName = "tiny/old.dat";
  ExpectFailedSave("tiny", store.ConfigName, "E/A-Fehler " + std::to_string(ENOSPC));
}

TEST_F(SaveFailureTest, FailedWriteReportsTheErrorNumberForBothFiles) {
  WriteBytes("old.dat", kOldContents);
  WriteBytes("relf.ini", kOldContents);
  store.ConfigName = "old.dat";
  FakeSettingsView view;
  view.captions.assign(8, std::string(1000, 'L'));  // longer than the limit
  const std::vector<std::string> before = FolderEntries(".");
  FileResult config, settings;
  {
    FileSizeLimit limit(1024);
    config = SaveConfig(store);
    settings = WriteSettings(store, view);
  }
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->text, "E/A-Fehler " + std::to_string(EFBIG));
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->text, "E/A-Fehler " + std::to_string(EFBIG));
  EXPECT_EQ(FolderEntries("."), before);
  EXPECT_EQ(ReadBytes("old.dat"), kOldContents);
  EXPECT_EQ(ReadBytes("relf.ini"), kOldContents);
}

TEST_F(SaveFailureTest, SettingsInAReadOnlyFolderReportE105AfterStrippingTheName) {
  TmpfsMount mount(folder_.path() / "ro", "size=64k");
  if (!mount.ok()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  WriteBytes("ro/relf.ini", kOldContents);
  ASSERT_TRUE(mount.MakeReadOnly());
  fs::current_path("ro");
  store.ConfigName = "C:\\Daten\\haus.dat";
  FakeSettingsView view;
  const FileResult result = WriteSettings(store, view);
  fs::current_path(folder_.path());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "E/A-Fehler 105");
  EXPECT_EQ(store.ConfigName, "haus.dat");
  EXPECT_EQ(ReadBytes("ro/relf.ini"), kOldContents);
}

TEST_F(SaveTest, ReplacingKeepsTheOldModeAndANewFileFollowsTheUmask) {
  WriteBytes("shared.dat", kOldContents);
  chmod("shared.dat", 0640);
  const mode_t previousUmask = umask(022);
  store.ConfigName = "shared.dat";
  EXPECT_FALSE(SaveConfig(store).has_value());
  store.ConfigName = "new.dat";
  EXPECT_FALSE(SaveConfig(store).has_value());
  umask(previousUmask);
  EXPECT_EQ(fs::status("shared.dat").permissions(), fs::perms(0640));
  EXPECT_EQ(fs::status("new.dat").permissions(), fs::perms(0644));
  EXPECT_EQ(ReadBytes("shared.dat"), ReadBytes("new.dat"));
  EXPECT_EQ(FolderEntries("."), (std::vector<std::string>{"new.dat", "shared.dat"}));
}

TEST_F(SaveTest, ALinkStaysALinkAndTheFileItNamesIsReplaced) {
  fs::create_directory("real");
  WriteBytes("real/target.dat", kOldContents);
  fs::create_symlink("real/target.dat", "link.dat");
  store.ConfigName = "link.dat";
  ASSERT_FALSE(SaveConfig(store).has_value());
  EXPECT_TRUE(fs::is_symlink("link.dat"));
  EXPECT_EQ(CrLfLines(ReadBytes("real/target.dat")).size(), 314u);
  EXPECT_EQ(FolderEntries("real"), std::vector<std::string>{"target.dat"});
}

// A file the user may not write is never replaced, however writable its
// folder: for an unprivileged user the kernel's own answer decides (a file
// of another owner counts too), for root a file without any write
// permission bit. A replaced configuration keeps its mode; replaced
// settings are their owner's only.
struct ProtectedCase {
  const char* name;
  bool settings;  // relf.ini rather than the configuration
  mode_t mode;
  bool ownedByNobody;
  bool asNobody;
  bool replaced;
};

void PrintTo(const ProtectedCase& c, std::ostream* os) { *os << c.name; }

class ProtectedFileTest : public SaveFixture, public ::testing::WithParamInterface<ProtectedCase> {};

TEST_P(ProtectedFileTest, IsRefusedWithE105AndLeftAsItWas) {
  const ProtectedCase& c = GetParam();
  const char* const file = c.settings ? "relf.ini" : "old.dat";
  // The folder is nobody's, so a refusal can only come from the file.
  ASSERT_EQ(chown(folder_.path().c_str(), 65534, 65534), 0);
  WriteBytes(file, kOldContents);
  ASSERT_EQ(chmod(file, c.mode), 0);
  if (c.ownedByNobody) {
    ASSERT_EQ(chown(file, 65534, 65534), 0);
  }
  store.ConfigName = "old.dat";

  // 0: saved; 1: refused with "E/A-Fehler 105"; 2: any other result.
  const auto save = [&c, this]() -> int {
    FakeSettingsView view;
    const FileResult result = c.settings ? WriteSettings(store, view) : SaveConfig(store);
    if (!result) return 0;
    return result->text == "E/A-Fehler 105" ? 1 : 2;
  };
  const int outcome = c.asNobody ? RunAsNobody(save) : save();
  EXPECT_EQ(outcome, c.replaced ? 0 : 1);
  EXPECT_EQ(ReadBytes(file) == kOldContents, !c.replaced);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(c.settings && c.replaced ? 0600 : c.mode));
  EXPECT_EQ(FolderEntries("."), std::vector<std::string>{file});
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProtectedFileTest,
    ::testing::Values(
        ProtectedCase{"ReadOnlyConfigAsNobody", false, 0444, true, true, false},
        ProtectedCase{"ReadOnlySettingsAsNobody", true, 0444, true, true, false},
        ProtectedCase{"ReadOnlyConfigAsRoot", false, 0444, false, false, false},
        ProtectedCase{"ReadOnlySettingsAsRoot", true, 0444, false, false, false},
        ProtectedCase{"ConfigOfAnotherOwner", false, 0644, false, true, false},
        ProtectedCase{"SettingsOfAnotherOwner", true, 0644, false, true, false},
        ProtectedCase{"WritableConfigKeepsItsMode", false, 0640, true, true, true},
        ProtectedCase{"WritableSettingsBecomeTheOwnersOnly", true, 0604, true, true, true},
        ProtectedCase{"RootReplacesAFileOnlyOthersMayWrite", true, 0446, true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A configuration whose load stopped at a malformed value still holds what
// the store lacks; the first save over it keeps it as "<name>.bak" and says
// so, later saves leave that backup alone.
struct BackupCase {
  const char* name;
  std::function<void(std::vector<std::string>& lines)> damage;
  bool fails;
};

void PrintTo(const BackupCase& c, std::ostream* os) { *os << c.name; }

class BackupTest : public SaveFixture, public ::testing::WithParamInterface<BackupCase> {};

TEST_P(BackupTest, TheFirstSaveOverAFileThatFailedToLoadKeepsIt) {
  store.ConfigName = "relays.dat";
  ASSERT_FALSE(SaveConfig(store).has_value());
  std::vector<std::string> lines = CrLfLines(ReadBytes("relays.dat"));
  GetParam().damage(lines);
  std::string damaged;
  for (const std::string& line : lines) damaged += line + "\r\n";
  WriteBytes("relays.dat", damaged);

  FakeConfigView view;
  EXPECT_EQ(LoadConfig(store, view).has_value(), GetParam().fails);
  std::string note;
  ASSERT_FALSE(SaveConfig(store, &note).has_value());
  if (!GetParam().fails) {
    EXPECT_EQ(note, "");
    EXPECT_EQ(FolderEntries("."), std::vector<std::string>{"relays.dat"});
    return;
  }
  EXPECT_EQ(ReadBytes("relays.dat.bak"), damaged);
  EXPECT_NE(note.find("relays.dat.bak"), std::string::npos) << note;
  EXPECT_EQ(CrLfLines(ReadBytes("relays.dat")).size(), 314u);

  // Done once: the next save writes over its own file.
  note.clear();
  ASSERT_FALSE(SaveConfig(store, &note).has_value());
  EXPECT_EQ(note, "");
  EXPECT_EQ(FolderEntries("."), (std::vector<std::string>{"relays.dat", "relays.dat.bak"}));

  // A second file that fails to load never replaces the first backup.
  WriteBytes("relays.dat", damaged);
  EXPECT_TRUE(LoadConfig(store, view).has_value());
  ASSERT_FALSE(SaveConfig(store, &note).has_value());
  EXPECT_EQ(ReadBytes("relays.dat.bak.1"), damaged);
  EXPECT_EQ(FolderEntries("."),
            (std::vector<std::string>{"relays.dat", "relays.dat.bak", "relays.dat.bak.1"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BackupTest,
    ::testing::Values(
        BackupCase{"AOneMegabyteLine", [](auto& l) { l[2] = std::string(1 << 20, '7'); }, true},
        BackupCase{"ElevenNinesAtLine3", [](auto& l) { l[2] = "99999999999"; }, true},
        BackupCase{"ACommaInAReal", [](auto& l) { l[200].replace(2, 1, ","); }, true},
        BackupCase{"ALoadThatSucceeds", [](auto&) {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// What a killed save left is removed: only files of exactly the temporary
// pattern, regular, this user's, older than a minute and held by no save.
TEST(StaleTemporaryFiles, OnlyOldUnheldOwnTemporaryFilesAreRemoved) {
  TempFolder folder;
  const auto make = [](const std::string& name, bool old) {
    WriteBytes(name, "partial");
    if (old) {
      const auto then = fs::last_write_time(name) - std::chrono::seconds(2 * kStaleAfterSeconds);
      fs::last_write_time(name, then);
    }
  };
  make(".quibrano-0123456789ab.tmp", true);   // removed
  make(".quibrano-00000000000f.tmp", true);   // removed
  make(".quibrano-aaaaaaaaaaaa.tmp", false);  // just written: a save may be running
  make(".quibrano-bbbbbbbbbbbb.tmp", true);   // held by a save
  make(".quibrano-cccccccccccc.tmp", true);   // another user's
  ASSERT_EQ(chown(".quibrano-cccccccccccc.tmp", 65534, 65534), 0);
  make(".quibrano-0123.tmp", true);           // not the pattern
  make(".quibrano-ABCDEF012345.tmp", true);   // not the pattern
  make("relays.dat", true);
  fs::create_directory(".quibrano-dddddddddddd.tmp");
  fs::create_symlink("relays.dat", ".quibrano-eeeeeeeeeeee.tmp");
  const int held = open(".quibrano-bbbbbbbbbbbb.tmp", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  EXPECT_EQ(RemoveStaleTemporaryFiles(folder.path().string()), 2);
  close(held);
  EXPECT_EQ(FolderEntries("."),
            (std::vector<std::string>{".quibrano-0123.tmp", ".quibrano-ABCDEF012345.tmp",
                                      ".quibrano-aaaaaaaaaaaa.tmp", ".quibrano-bbbbbbbbbbbb.tmp",
                                      ".quibrano-cccccccccccc.tmp", ".quibrano-dddddddddddd.tmp",
                                      ".quibrano-eeeeeeeeeeee.tmp", "relays.dat"}));
  EXPECT_EQ(RemoveStaleTemporaryFiles("missing-folder"), 0);
}

// What each sync saw: a folder or a file, and what the target held then.
struct SyncSeen {
  bool folder;
  std::string target;
};
std::vector<SyncSeen> syncs;
std::string syncTarget;
int failFolderSync = 0;  // an errno to fail the folder's sync with

int CountingSync(int fd) {
  struct stat st {};
  fstat(fd, &st);
  std::string held;
  if (FILE* f = std::fopen(syncTarget.c_str(), "rb")) {
    char buffer[256];
    held.assign(buffer, std::fread(buffer, 1, sizeof buffer, f));
    std::fclose(f);
  }
  syncs.push_back({S_ISDIR(st.st_mode), held});
  if (S_ISDIR(st.st_mode) && failFolderSync != 0) {
    errno = failFolderSync;
    return -1;
  }
  return fsync(fd);
}

// A replacement counts as saved only once the new file and the folder that
// names it are on the disk: the file before the rename, the folder after.
TEST(ReplaceFileSync, SyncsTheFileThenItsFolderBeforeItCountsAsSaved) {
  TempFolder folder;
  syncTarget = (folder.path() / "state").string();
  ASSERT_FALSE(ReplaceFile(syncTarget, "old\n", FileAccess::Shared).has_value());
  SetSyncCall(&CountingSync);
  syncs.clear();
  failFolderSync = 0;
  EXPECT_FALSE(ReplaceFile(syncTarget, "new\n", FileAccess::Shared).has_value());
  ASSERT_EQ(syncs.size(), 2u);
  EXPECT_FALSE(syncs[0].folder);
  EXPECT_EQ(syncs[0].target, "old\n") << "the new file is synced before it replaces the old one";
  EXPECT_TRUE(syncs[1].folder);
  EXPECT_EQ(syncs[1].target, "new\n");

  // A folder that does not reach the disk is no save.
  failFolderSync = EIO;
  const FileResult failed = ReplaceFile(syncTarget, "newer\n", FileAccess::Shared);
  SetSyncCall(nullptr);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->text, "E/A-Fehler " + std::to_string(EIO));
}

}  // namespace
}  // namespace quibrano

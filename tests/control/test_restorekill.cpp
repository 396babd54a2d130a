// A restore killed at any moment leaves the setup it replaces or the one
// it restores, never a mix of the two, once the next start has completed
// what the kill left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "controller.h"
#include "datetime.h"
#include "replaceset.h"
#include "restorer.h"
#include "store.h"
#include "workingfolder.h"

namespace quibrano {
namespace {

const std::vector<std::string> kFiles = {"yard.dat", "yard.dat.rules", "relf.ini", "quibrano.conf"};
using FileSet = std::map<std::string, std::string>;

std::string Bytes(const std::string& name) {
  QFile f(QString::fromStdString(name));
  return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("(none)");
}

void Write(const std::string& name, const std::string& bytes) {
  QFile f(QString::fromStdString(name));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

FileSet Files() {
  FileSet files;
  for (const std::string& name : kFiles) files[name] = Bytes(name);
  return files;
}

// The old setup back in place, without the backups earlier rounds made.
void PutBack(const FileSet& setup) {
  for (const auto& entry : std::filesystem::directory_iterator("."))
    if (entry.path().filename().string().find(".bak") != std::string::npos) std::filesystem::remove(entry.path());
  for (const auto& [name, bytes] : setup) {
    if (bytes == "(none)") {
      std::filesystem::remove(name);
    } else {
      Write(name, bytes);
    }
  }
}

// The child restores the backup and is killed after killAfter (never when
// negative); returns how long its restore ran until its end or the kill.
std::chrono::microseconds RunChild(std::chrono::microseconds killAfter) {
  int out[2];
  if (pipe(out) != 0) return {};
  const std::string folder = std::filesystem::current_path().string();
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl(RESTORE_CHILD, RESTORE_CHILD, folder.c_str(), "backup.txt", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  // Its start-up is not timed: the moments fall within the restore.
  std::string said;
  char c = 0;
  while (said.find("go\n") == std::string::npos && read(out[0], &c, 1) == 1) said += c;
  const auto start = std::chrono::steady_clock::now();
  if (killAfter.count() >= 0) {
    std::this_thread::sleep_for(killAfter);
    kill(child, SIGKILL);
  }
  while (read(out[0], &c, 1) == 1) said += c;  // its end, or the kill's
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (killAfter.count() < 0) {
    EXPECT_NE(said.find("done"), std::string::npos) << said;
  }
  return took;
}

TEST(RestoreKill, LeavesTheOldSetupOrTheRestoredOneNeverAMix) {
  testsupport::WorkingFolder folder;
  ASSERT_TRUE(folder.ok());
  FakeClock clock;
  clock.Set({DaysFromCivil({2024, 5, 13}), (14 * 60 + 30) * 60 * 1000});
  SetClock(&clock);
  Write("relf.ini", "yard.dat\r\ngeheim\r\n26535\r\nPumpe\r\nHof\r\nR3\r\nR4\r\nR5\r\nUhr\r\nK1\r\nK2\r\n0\r\n");
  Write("quibrano.conf", "# by hand\n[location]\nlatitude = 52.52\nlongitude = 13.405\n");
  FileSet old;
  {
    // The backup of one setup, then every part of it changed and saved.
    Store store;
    Controller c(store);
    ASSERT_FALSE(c.StartUp().has_value());
    ASSERT_TRUE(c.SetMode(0, Timer, "test"));
    ASSERT_TRUE(c.SetHolidays({{DaysFromCivil({2024, 12, 24}), DaysFromCivil({2024, 12, 26}), 0b11}}, "test"));
    ASSERT_TRUE(c.SetLocation(Place{52.52, 13.405}, "test"));
    const Restorer::Made backup = Restorer(c, "4.1").Backup();
    ASSERT_EQ(backup.why, "");
    Write("backup.txt", backup.text);
    ASSERT_TRUE(c.SetMode(0, Random, "test"));
    ASSERT_TRUE(c.SetHolidays({}, "test"));
    ASSERT_TRUE(c.SetCaption(0, "Brunnen", "test"));
    ASSERT_TRUE(c.SetLocation(Place{48.1, 11.6}, "test"));
    ASSERT_FALSE(c.Shutdown().has_value());
    old = Files();
  }
  SetClock(nullptr);

  // Every file differs between the two, so a mix is seen whichever it is.
  const auto whole = RunChild(std::chrono::microseconds(-1));
  const FileSet restored = Files();
  for (const std::string& name : kFiles) ASSERT_NE(old.at(name), restored.at(name)) << name;

  std::mt19937 random(20261214);
  std::uniform_int_distribution<int64_t> moment(0, whole.count() * 6 / 5);
  std::map<std::string, int> seen;
  for (int round = 0; round < 20; ++round) {
    PutBack(old);
    const auto killAfter = std::chrono::microseconds(moment(random));
    RunChild(killAfter);
    const ReplaceSetRecovery recovery = CompleteReplaceSet();
    EXPECT_FALSE(recovery.problem) << recovery.note;
    const FileSet now = Files();
    const std::string state = now == old ? "old" : now == restored ? "restored" : "a mix";
    ++seen[state];
    EXPECT_NE(state, "a mix") << "killed after " << killAfter.count() << " us; " << recovery.note;
  }
  for (const auto& [what, times] : seen) std::printf("%d x %s\n", times, what.c_str());
}

}  // namespace
}  // namespace quibrano

// The relays' power-on state is written off the event loop: changes that
// come during a write are coalesced, a write that fails is told once and
// tried again until it goes through, and a process killed at any moment
// leaves a state that was really asked for.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "nobody.h"
#include "relaystatefile.h"
#include "relaystatekeeper.h"

namespace quibrano {
namespace {

// The child keeper: answers each line it is sent, one line per answer.
class Child {
 public:
  explicit Child(const QString& program, const QString& folder, bool asNobody) {
    if (asNobody) process_.setChildProcessModifier(&testsupport::BecomeNobody);
    process_.start(program, {folder});
  }
  ~Child() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }
  bool Started() { return process_.waitForStarted(10000); }
  void Send(const std::string& line) { process_.write(QByteArray::fromStdString(line + "\n")); }
  // The next line that starts with prefix (others are skipped), or "" when
  // none came within a generous bound.
  std::string Await(const std::string& prefix, int ms = 30000) {
    QDeadlineTimer deadline(ms);
    for (;;) {
      while (process_.canReadLine()) {
        const std::string line = process_.readLine().trimmed().toStdString();
        if (line.starts_with(prefix)) return line;
      }
      if (deadline.hasExpired() || process_.state() == QProcess::NotRunning) return {};
      process_.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
  }
  void Kill() {
    ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
    process_.waitForFinished(10000);
  }
  QProcess& Process() { return process_; }

 private:
  QProcess process_;
};

std::string FileText(const std::string& path) {
  const RelayStateRead read = ReadRelayState(path);
  if (!read.relays) return read.problem.empty() ? "(none)" : "(bad: " + read.problem + ")";
  std::string text;
  for (int r = 0; r < kRelays; ++r)
    text += !((read.relays->kept >> r) & 1u) ? '-' : ((read.relays->on >> r) & 1u) ? '1' : '0';
  return text;
}

// Killed at random moments while states come in: every restart finds a
// state that was asked for, never a half or an empty file.
TEST(RelayStateKeeper, AKillAtAnyMomentLeavesAStateThatWasAskedFor) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string file = folder.filePath(kRelayStateFile).toStdString();
  std::mt19937 random(20261213);
  std::set<std::string> asked;
  bool written = false;  // once a state is on the disk, a restart always finds one
  const char kinds[] = {'0', '1', '-'};
  for (int run = 0; run < 50; ++run) {
    Child child(QStringLiteral(KEEPER_CHILD), folder.path(), false);
    ASSERT_TRUE(child.Started());
    // What the restart finds is what an earlier run was asked for.
    const std::string found = FileText(file);
    if (written || found != "(none)") {
      EXPECT_TRUE(asked.count(found) == 1) << "run " << run << " found " << found;
      written = true;
    }
    const int changes = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < changes; ++i) {
      std::string state;
      for (int r = 0; r < kRelays; ++r) state += kinds[random() % 3];
      asked.insert(state);
      child.Send("keep " + state);
      // Mostly paced by the child; now and then the kill comes while a
      // state is still on its way in.
      if (i + 1 < changes || random() % 3 != 0) {
        ASSERT_EQ(child.Await("kept"), "kept");
      }
    }
    QTest::qWait(static_cast<int>(random() % 4));
    child.Kill();
  }
  EXPECT_TRUE(written);
  EXPECT_TRUE(asked.count(FileText(file)) == 1);
}

// Run as nobody in a folder only root may write: the failure is journaled
// once with its reason and the keeper goes on taking changes; once the
// folder may be written, the retry puts the last state on the disk.
TEST(RelayStateKeeper, AFailedWriteIsToldOnceAndTriedAgainUntilItGoesThrough) {
  const testsupport::NobodysCopy program(QStringLiteral(KEEPER_CHILD));
  ASSERT_TRUE(program.ok());
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  ASSERT_EQ(chmod(folder.path().toLocal8Bit().constData(), 0755), 0);
  Child child(program.Path(), folder.path(), true);
  ASSERT_TRUE(child.Started());
  child.Send("keep 1-0---");
  ASSERT_EQ(child.Await("kept"), "kept");
  const std::string problem = child.Await("problem");
  EXPECT_NE(problem.find("not written: E/A-Fehler 105"), std::string::npos) << problem;
  for (const char* state : {"0-0---", "1-1---"}) {
    child.Send(std::string("keep ") + state);
    EXPECT_EQ(child.Await("kept"), "kept") << "the program runs on";
  }
  ASSERT_EQ(chmod(folder.path().toLocal8Bit().constData(), 0777), 0);
  EXPECT_EQ(child.Await("problem"), "problem") << "solved by a retry";
  EXPECT_EQ(FileText(folder.filePath(kRelayStateFile).toStdString()), "1-1---");
  child.Send("quit");
  ASSERT_TRUE(child.Process().waitForFinished(30000));
  const std::string journal = child.Process().readAllStandardError().toStdString();
  size_t told = 0;
  for (size_t at = 0; (at = journal.find("not written", at)) != std::string::npos; ++at) ++told;
  EXPECT_EQ(told, 1u) << journal;
}

// A writer that holds each write until the test lets it go.
class HeldWriter {
 public:
  FileResult Write(const std::string& text) {
    std::unique_lock lock(mutex_);
    written_.push_back(text);
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ >= written_.size(); });
    return std::nullopt;
  }
  void AwaitWrites(size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return written_.size() >= n; });
  }
  void ReleaseAll() {
    const std::lock_guard lock(mutex_);
    released_ = 1000;
    changed_.notify_all();
  }
  std::vector<std::string> Written() {
    const std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> written_;
  size_t released_ = 0;
};

// The event loop never waits for the disk: changes during a write are
// coalesced into one more write of the last of them.
TEST(RelayStateKeeper, ChangesDuringAWriteAreCoalescedIntoTheLast) {
  HeldWriter writer;
  RelayStateKeeper keeper("unused", [&](const std::string&, const std::string& text) { return writer.Write(text); });
  keeper.Keep("1-----\n");
  writer.AwaitWrites(1);
  keeper.Keep("0-----\n");  // returns at once though the first write hangs
  keeper.Keep("11----\n");
  keeper.Keep("11----\n");
  writer.ReleaseAll();
  keeper.Flush();
  EXPECT_EQ(writer.Written(), (std::vector<std::string>{"1-----\n", "11----\n"}));
}

}  // namespace
}  // namespace quibrano

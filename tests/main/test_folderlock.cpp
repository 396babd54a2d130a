// The working folder's lock: one holder at a time, the holder's id for the
// one refused, released when the holder goes, and a lock file that cannot
// be used never stops the program nor reaches another file.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "filebytes.h"
#include "folderlock.h"
#include "nobody.h"

namespace quibrano {
namespace {

using testsupport::ReadAll;
using testsupport::WriteAll;

class FolderLockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  std::string Folder() const { return dir_.path().toStdString(); }
  QString LockFile() const { return dir_.filePath(QString::fromLatin1(FolderLock::kFileName)); }

  QTemporaryDir dir_;
};

TEST_F(FolderLockTest, OneHolderAtATimeAndTheOtherLearnsWho) {
  auto first = std::make_unique<FolderLock>();
  ASSERT_EQ(first->Take(Folder()), FolderLock::Outcome::Locked);
  const QByteArray id = QByteArray::number(getpid()) + "\n";
  EXPECT_EQ(ReadAll(LockFile()), id);

  // flock belongs to the open file, so a second lock in this process is
  // refused as another process's would be.
  FolderLock second;
  EXPECT_EQ(second.Take(Folder()), FolderLock::Outcome::HeldByOther);
  EXPECT_EQ(second.Holder(), getpid());
  EXPECT_EQ(ReadAll(LockFile()), id) << "the refused one wrote";

  first.reset();
  FolderLock third;
  EXPECT_EQ(third.Take(Folder()), FolderLock::Outcome::Locked);
}

// A holder that has locked but not yet written its id: refused all the
// same, the id unknown.
TEST_F(FolderLockTest, AHolderWithoutItsIdYetStillHoldsTheFolder) {
  const int held = open(QFile::encodeName(LockFile()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  FolderLock lock;
  EXPECT_EQ(lock.Take(Folder()), FolderLock::Outcome::HeldByOther);
  EXPECT_EQ(lock.Holder(), 0);
  EXPECT_EQ(ReadAll(LockFile()), QByteArray());
  close(held);
  EXPECT_NE(HeldByOtherText("/srv/relays", 0).find("whose id is unknown"), std::string::npos);
}

// A link in the lock file's place is not followed: the file it names keeps
// its bytes, and the program runs unlocked with the reason.
TEST_F(FolderLockTest, ALinkIsNeitherFollowedNorFatal) {
  const QString target = dir_.filePath(QStringLiteral("relf.ini"));
  ASSERT_TRUE(WriteAll(target, "keep me\r\n"));
  ASSERT_TRUE(QFile::link(target, LockFile()));
  FolderLock lock;
  EXPECT_EQ(lock.Take(Folder()), FolderLock::Outcome::Unlockable);
  EXPECT_NE(lock.Why().find(FolderLock::kFileName), std::string::npos) << lock.Why();
  EXPECT_EQ(ReadAll(target), "keep me\r\n");
}

// A folder its user may not write: a lock file that is there is locked for
// reading; without one the program runs unlocked and says the real reason.
TEST_F(FolderLockTest, AFolderTheUserMayNotWrite) {
  ASSERT_EQ(chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);  // root's
  const std::string folder = Folder();
  const auto outcome = [&folder] {
    FolderLock lock;
    return static_cast<int>(lock.Take(folder));
  };
  const auto saysPermissionDenied = [&folder] {
    FolderLock lock;
    const bool unlockable = lock.Take(folder) == FolderLock::Outcome::Unlockable;
    const std::string want = folder + "/" + FolderLock::kFileName + ": " + std::strerror(EACCES);
    return unlockable && lock.Why() == want ? 1 : 0;
  };
  EXPECT_EQ(testsupport::RunAsNobody(outcome), static_cast<int>(FolderLock::Outcome::Unlockable));
  EXPECT_EQ(testsupport::RunAsNobody(saysPermissionDenied), 1);
  ASSERT_TRUE(WriteAll(LockFile(), {}));
  EXPECT_EQ(testsupport::RunAsNobody(outcome), static_cast<int>(FolderLock::Outcome::Locked));
  EXPECT_EQ(ReadAll(LockFile()), QByteArray());
}

TEST(FolderLockText, NamesTheFolderAndTheRunningInstance) {
  EXPECT_EQ(HeldByOtherText("/home/anna/.local/share/quibrano", 4711),
            "another quibrano (process 4711) already runs in /home/anna/.local/share/quibrano; "
            "this one ends without writing anything");
}

}  // namespace
}  // namespace quibrano

// quibrano --plan beside the running program in the same folder: it reads
// the folder's files, writes nothing there (every file keeps its bytes and
// its modification time) and prints the plan the running program's API
// gives.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <string>

#include "configfile.h"
#include "datetime.h"
#include "freeport.h"
#include "httpclient.h"
#include "store.h"

namespace quibrano {
namespace {

using testing::Call;
using testing::HttpReply;

const QString kController = QStringLiteral(QUIBRANO_BINARY_DIR "/quibrano");
// Written to web.token, which quibrano.conf names as the token file, and sent back as the Bearer
// token on every API call.
constexpr const char* kToken = "plan-test-token-0123456789";

// Every file of the folder, hidden ones too: its bytes and modification time.
std::map<std::string, std::string> FolderState(const QString& folder) {
  // Keyed by file name, the value is the modification time to the nanosecond plus the bytes, so a
  // rewrite with identical content still shows. The listing is not recursive, and a file that
  // fails to open is recorded as "(unreadable)" rather than left out.
  std::map<std::string, std::string> files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System);
  while (it.hasNext()) {
    const QString path = it.next();
    struct stat st {};
    // A file that vanished between listing and stat is skipped.
    if (stat(QFile::encodeName(path).constData(), &st) != 0) continue;
    QFile f(path);
    const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
    files[it.fileName().toStdString()] = std::to_string(st.st_mtim.tv_sec) + "." +
                                          std::to_string(st.st_mtim.tv_nsec) + " " + bytes.toStdString();
  }
  return files;
}

void Write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

TEST(PlanPrint, BesideTheRunningProgramChangesNothingAndGivesTheApisPlan) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString work = dir.path();
  const quint16 web = testsupport::FreeTcpPort();
  Write(work + "/relf.ini", "quibrano.dat\r\n\r\n26535\r\nLicht\r\nR2\r\nR3\r\nR4\r\nR5\r\nR6\r\nK1\r\nK2\r\n0\r\n");
  Write(work + "/web.token", QByteArray(kToken) + "\n");
  // No journal file: only what --plan might write could change the folder.
  Write(work + "/quibrano.conf", "[journal]\nfile=\n[timers]\ncatch_up_at_start=true\n[web]\nport=" +
                                     QByteArray::number(web) + "\ntoken_file=web.token\n");
  {
    // Scoped so the store is saved and gone before the program starts; SaveConfig writes it to
    // quibrano.dat, the name relf.ini gives first.
    Store store;
    SetConfigDefaults(store);
    store.ConfigName = (work + "/quibrano.dat").toStdString();
    store.Modes(0) = Timer;
    // Every slot of relay 1 gets the same date, and slot 0 runs every day (day 10) from 06:30 to
    // 18:15.
    for (int p = 0; p < kSlots; ++p) store.ProgramDate(0, p) = EncodeDate(2001, 1, 1);
    store.ProgramDay(0, 0) = 10;
    store.ProgramStart(0, 0) = EncodeTime(6, 30, 0);
    store.ProgramEnd(0, 0) = EncodeTime(18, 15, 0);
    store.Modes(1) = Random;
    store.MaxMinutes[1][0] = 5;
    store.WindowStart[1][0] = EncodeTime(8, 0, 0);
    store.WindowEnd[1][0] = EncodeTime(9, 0, 0);
    store.Modes(2) = IfK1AndK2;
    ASSERT_FALSE(SaveConfig(store).has_value());
  }

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  // All eight ports point at a file that does not exist, so no real device is opened.
  for (int n = 1; n <= 8; ++n) env.insert(QStringLiteral("QUIBRANO_COM%1").arg(n), work + "/no-device");
  QProcess program;
  program.setProcessEnvironment(env);
  program.setWorkingDirectory(work);
  program.start(kController, {"--headless"});
  ASSERT_TRUE(program.waitForStarted(10000));
  const testing::Headers token = {{"Authorization", QByteArray("Bearer ") + kToken}};
  // Polls the API every 200 ms for up to 60 s, giving up early if the program has already ended.
  QDeadlineTimer up(60000);
  while (Call(web, "GET", "/api/state", {}, token).status != 200 && !up.hasExpired() &&
         program.state() == QProcess::Running)
    QTest::qWait(200);
  // Asked once more so a failure carries the program's error output.
  ASSERT_EQ(Call(web, "GET", "/api/state", {}, token).status, 200) << program.readAllStandardError().toStdString();

  // Taken only once the program is up, so its start-up writes are not counted against --plan.
  const auto before = FolderState(work);
  QProcess plan;
  plan.setProcessEnvironment(env);
  // --workdir points --plan at the folder; its own working directory stays the test's.
  plan.start(kController, {"--plan", "--json", "--days", "3", "--workdir", work});
  ASSERT_TRUE(plan.waitForFinished(60000));
  EXPECT_EQ(plan.exitCode(), 0) << plan.readAllStandardError().toStdString();
  const QJsonObject printed = QJsonDocument::fromJson(plan.readAllStandardOutput()).object();
  EXPECT_EQ(FolderState(work), before);

  // The same three days as --plan --days 3, so both plans must agree.
  const HttpReply api = Call(web, "GET", "/api/plan?days=3", {}, token);
  ASSERT_EQ(api.status, 200);
  const QJsonObject served = QJsonDocument::fromJson(api.body).object();
  ASSERT_FALSE(printed.value("relays").toArray().isEmpty());
  EXPECT_EQ(printed.value("relays"), served.value("relays"));
  // Relay 1 switches on at 06:30 and off at 18:15 each day: 3 days × 2 = 6.
  EXPECT_EQ(printed.value("relays").toArray().at(0).toObject().value("switches").toArray().size(), 6)
      << QJsonDocument(printed).toJson().toStdString();

  // SIGTERM ends the running program as a service manager would, before the temporary folder is
  // removed.
  ASSERT_EQ(kill(static_cast<pid_t>(program.processId()), SIGTERM), 0);
  EXPECT_TRUE(program.waitForFinished(60000));
}

}  // namespace
}  // namespace quibrano

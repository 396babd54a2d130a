// The built program, stopped from outside as a service manager or a terminal
// does: it must close like a user closing the window, saving the
// configuration and the settings, with or without a display. And the
// program run headless keeps the window toolkit out of its memory.
#include <gtest/gtest.h>
#include <signal.h>

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <string>

#include "filebytes.h"
#include "freeport.h"

namespace quibrano {
namespace {

using testsupport::ReadAll;

const QString kProgram = QStringLiteral(QUIBRANO_BINARY_DIR "/quibrano");

// The server greets every client; a greeting means the window is built and
// the event loop runs, so the stop handling is in place.
bool WaitForGreeting(quint16 port, QProcess& program) {
  QDeadlineTimer deadline(60000);
  while (!deadline.hasExpired() && program.state() == QProcess::Running) {
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    if (client.waitForConnected(500) && client.waitForReadyRead(5000) &&
        client.readAll() == "connect") {
      client.disconnectFromHost();
      return true;
    }
    QTest::qWait(200);
  }
  return false;
}

struct StopCase {
  const char* name;
  int signalNumber;
  bool headless;  // no display named at all
};

class ProgramStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(ProgramStopTest, SavesConfigurationAndSettingsAndEnds) {
  const StopCase& c = GetParam();
  ASSERT_TRUE(QFileInfo(kProgram).isExecutable()) << kProgram.toStdString();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const quint16 port = testsupport::FreeTcpPort();
  ASSERT_NE(port, 0);

  // LF line ends and the remote switch on: the rewrite at the end shows as
  // CR LF, and the server tells when the program is up. The password's bytes
  // are no UTF-8 and must come back as they were.
  const QByteArray settings = "quibrano.dat\nGr\xfc\xdf\n" + QByteArray::number(port) +
                              "\n R1 \n R2 \n R3 \n R4 \n R5 \nR6\nK1\nK2\n1\n";
  {
    QFile f(dir.filePath(QStringLiteral("relf.ini")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(settings), settings.size());
  }

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), dir.path());
  for (int n = 1; n <= 8; ++n) {
    env.insert(QStringLiteral("QUIBRANO_COM%1").arg(n), dir.filePath(QStringLiteral("no-device")));
  }
  if (c.headless) {
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  } else {
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  }

  QProcess program;
  program.setProcessEnvironment(env);
  program.setWorkingDirectory(dir.path());
  program.start(kProgram, {});
  ASSERT_TRUE(program.waitForStarted(10000));
  const bool up = WaitForGreeting(port, program);
  if (!up) {
    program.kill();
    program.waitForFinished(10000);
    FAIL() << "program never greeted: " << program.readAllStandardError().toStdString();
  }

  ASSERT_EQ(kill(static_cast<pid_t>(program.processId()), c.signalNumber), 0);
  ASSERT_TRUE(program.waitForFinished(60000)) << "still running after the stop signal";
  const QByteArray said = program.readAllStandardError();
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << said.toStdString();
  EXPECT_EQ(program.exitCode(), 0) << said.toStdString();
  EXPECT_EQ(said.contains("no display: running headless"), c.headless) << said.toStdString();

  const QByteArray config = ReadAll(dir.filePath(QStringLiteral("quibrano.dat")));
  EXPECT_EQ(config.count('\n'), 314);
  EXPECT_TRUE(config.endsWith('\n'));

  const QByteArray written = ReadAll(dir.filePath(QStringLiteral("relf.ini")));
  const QByteArray expected = QByteArray(settings).replace("\n", "\r\n");
  EXPECT_EQ(written, expected);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramStopTest,
                         ::testing::Values(StopCase{"Terminate", SIGTERM, false},
                                           StopCase{"Interrupt", SIGINT, false},
                                           StopCase{"HangUp", SIGHUP, false},
                                           StopCase{"TerminateHeadless", SIGTERM, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Headless without the window toolkit ---------------------------------------------

struct HeadlessCase {
  const char* name;
  const char* display;   // nullptr: none named
  const char* platform;  // QT_QPA_PLATFORM; nullptr: unset
  const char* argument;  // nullptr: none
};

class HeadlessProgramTest : public ::testing::TestWithParam<HeadlessCase> {};

// However headless comes about, the running controller maps none of the
// window toolkit's libraries: they cost every instance megabytes.
TEST_P(HeadlessProgramTest, MapsNoWindowToolkit) {
  const HeadlessCase& c = GetParam();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const quint16 port = testsupport::FreeTcpPort();
  ASSERT_NE(port, 0);
  const QByteArray settings = "quibrano.dat\n\n" + QByteArray::number(port) + "\nR1\nR2\nR3\nR4\nR5\nR6\nK1\nK2\n1\n";
  {
    QFile f(dir.filePath(QStringLiteral("relf.ini")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(settings), settings.size());
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), dir.path());
  env.insert(QStringLiteral("QUIBRANO_COM1"), dir.filePath(QStringLiteral("no-device")));
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
  if (c.display != nullptr) env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(c.display));
  if (c.platform != nullptr) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(c.platform));

  QProcess program;
  program.setProcessEnvironment(env);
  program.setWorkingDirectory(dir.path());
  program.start(kProgram, c.argument != nullptr ? QStringList{QString::fromLatin1(c.argument)} : QStringList{});
  ASSERT_TRUE(program.waitForStarted(10000));
  const bool up = WaitForGreeting(port, program);
  const QByteArray maps = ReadAll(QStringLiteral("/proc/%1/maps").arg(program.processId()));
  ASSERT_EQ(kill(static_cast<pid_t>(program.processId()), SIGTERM), 0);
  ASSERT_TRUE(program.waitForFinished(60000)) << "still running after the stop signal";
  ASSERT_TRUE(up) << program.readAllStandardError().toStdString();
  EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
  ASSERT_TRUE(maps.contains("libQt6Core")) << "the program's memory map was not read";
  for (const char* library : {"libQt6Widgets", "libQt6Gui"}) EXPECT_FALSE(maps.contains(library)) << library;
}

INSTANTIATE_TEST_SUITE_P(Starts, HeadlessProgramTest,
                         ::testing::Values(HeadlessCase{"NoDisplay", nullptr, nullptr, nullptr},
                                           HeadlessCase{"Offscreen", nullptr, "offscreen", nullptr},
                                           HeadlessCase{"AskedWithADisplay", ":97", nullptr, "--headless"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Windows wanted and their program not where it belongs: the program says
// so and ends with its own status, having written nothing, instead of
// running on unseen.
TEST(WindowProgram, MissingEndsWithStatusFourAndWritesNothing) {
  QTemporaryDir bin;
  QTemporaryDir dir;
  ASSERT_TRUE(bin.isValid() && dir.isValid());
  const QString alone = bin.filePath(QStringLiteral("quibrano"));
  ASSERT_TRUE(QFile::copy(kProgram, alone));
  ASSERT_TRUE(QFile::setPermissions(alone, QFile::ReadOwner | QFile::ExeOwner));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), dir.path());
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":97"));

  QProcess program;
  program.setProcessEnvironment(env);
  program.setWorkingDirectory(dir.path());
  program.start(alone, {});
  ASSERT_TRUE(program.waitForFinished(60000));
  const QByteArray said = program.readAllStandardError();
  EXPECT_EQ(program.exitCode(), 4) << said.toStdString();
  EXPECT_TRUE(said.contains("the windows cannot start")) << said.toStdString();
  EXPECT_TRUE(said.contains(bin.filePath(QStringLiteral("quibrano-window")).toUtf8())) << said.toStdString();
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

}  // namespace
}  // namespace quibrano

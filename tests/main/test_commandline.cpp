// The command lines of the controller and the board simulator: what each
// option gives, that --help and --version answer without a display and
// without starting anything, and that a bad command line ends with status 2.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <string>

#include "commandline.h"

namespace quibrano {
namespace {

const QString kController = QStringLiteral(QUIBRANO_BINARY_DIR "/quibrano");
const QString kBoard = QStringLiteral(QUIBRANO_BINARY_DIR "/quibrano-boardsim");

struct ParseCase {
  const char* name;
  QStringList arguments;  // after the program
  bool run;
  int exitCode;
  const char* outHas;  // in standard output; "" for none
  const char* errHas;  // in the one line for standard error; "" for none
  bool headless;
  const char* workdir;
  const char* language = "";
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, GivesWhatTheOptionsAsk) {
  const ParseCase& c = GetParam();
  const CommandLine r = ParseCommandLine(QStringList{QStringLiteral("quibrano")} + c.arguments);
  EXPECT_EQ(r.run, c.run);
  EXPECT_EQ(r.exitCode, c.exitCode);
  if (*c.outHas == '\0') {
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
  } else {
    EXPECT_TRUE(r.out.contains(QLatin1String(c.outHas))) << r.out.toStdString();
  }
  if (*c.errHas == '\0') {
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
  } else {
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("quibrano: "))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String(c.errHas))) << r.err.toStdString();
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.endsWith(QLatin1Char('\n')));
  }
  EXPECT_EQ(r.headless, c.headless);
  EXPECT_EQ(r.workdir, QLatin1String(c.workdir));
  EXPECT_EQ(r.language, QLatin1String(c.language));
}

using L = QStringList;
const QString kHelp = QStringLiteral("--help");

INSTANTIATE_TEST_SUITE_P(
    Options, ParseTest,
    ::testing::Values(
        ParseCase{"Nothing", L{}, true, 0, "", "", false, ""},
        ParseCase{"Headless", L{"--headless"}, true, 0, "", "", true, ""},
        ParseCase{"WorkdirSeparate", L{"--workdir", "a b"}, true, 0, "", "", false, "a b"},
        ParseCase{"WorkdirJoined", L{"--workdir=/srv/q", "--headless"}, true, 0, "", "", true, "/srv/q"},
        // The toolkit's own options stay the application object's.
        ParseCase{"QtOptions", L{"-platform", "offscreen", "-style", "Fusion", "-reverse"}, true, 0, "", "",
                  false, ""},
        ParseCase{"Help", L{"--help"}, false, 0, "Usage: quibrano [options]", "", false, ""},
        ParseCase{"BadOptionBeatsHelp", L{"-h", "--bogus"}, false, 2, "", "bogus", false, ""},
        ParseCase{"HelpNamesTheOptions", L{"-h"}, false, 0, "--workdir <dir>", "", false, ""},
        ParseCase{"Version", L{"--version"}, false, 0, "quibrano " QUIBRANO_TEST_VERSION "\n", "", false, ""},
        ParseCase{"UnknownOption", L{"--bogus"}, false, 2, "", "Unknown option 'bogus'", false, ""},
        ParseCase{"UnknownShortOption", L{"-x"}, false, 2, "", "'x'", false, ""},
        ParseCase{"StrayWord", L{"headless"}, false, 2, "", "unexpected argument 'headless'", false, ""},
        ParseCase{"WorkdirWithoutValue", L{"--workdir"}, false, 2, "", "--workdir", false, ""},
        ParseCase{"WorkdirEmpty", L{"--workdir="}, false, 2, "", "needs a folder", false, ""},
        ParseCase{"Language", L{"--language", "EN"}, true, 0, "", "", false, "", "en"},
        ParseCase{"LanguageSystem", L{"--language=system"}, true, 0, "", "", false, "", "system"},
        ParseCase{"LanguageUnknown", L{"--language", "fr"}, false, 2, "", "de, en or system, not 'fr'", false, ""},
        ParseCase{"LanguageWithoutValue", L{"--language"}, false, 2, "", "--language", false, ""},
        ParseCase{"Plan", L{"--plan", "--days", "14", "--json"}, true, 0, "", "", false, ""},
        ParseCase{"DaysWithoutPlan", L{"--days", "3"}, false, 2, "", "belong to --plan", false, ""},
        ParseCase{"PlanTooManyDays", L{"--plan", "--days=15"}, false, 2, "", "from 1 to 14, not '15'", false, ""},
        ParseCase{"HeadlessAgainstPlatform", L{"--headless", "-platform", "xcb"}, false, 2, "", "contradict",
                  false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The help a new user reads first: each sentence whole however the lines
// are wrapped, no line past a terminal's width, and what is needed before
// the first start (the device, the web page, a board to try with).
TEST(HelpText, ReadsWholeAndNamesWhatAFirstStartNeeds) {
  const QString help = ParseCommandLine({QStringLiteral("quibrano"), kHelp}).out;
  const QStringList lines = help.split(QLatin1Char('\n'));
  for (const QString& line : lines) EXPECT_LE(line.size(), 80) << line.toStdString();
  // An option's text runs on in full lines; only a sentence's end may be short.
  const qsizetype options = lines.indexOf(QStringLiteral("Options:"));
  ASSERT_GE(options, 0) << help.toStdString();
  for (qsizetype i = options + 1; i < lines.size() && !lines[i].isEmpty(); ++i)
    EXPECT_TRUE(lines[i].endsWith(QLatin1Char('.')) || lines[i].size() >= 60) << "a short line: " << lines[i].toStdString();
  const QString joined = help.simplified();
  for (const char* phrase : {"overrides [ui] language in quibrano.conf.", "board, timers and remote server work",
                             "QUIBRANO_COMn", "[web] port", "on by default, on loopback only", "quibrano-boardsim",
                             "make demo"}) {
    EXPECT_TRUE(joined.contains(QLatin1String(phrase))) << phrase << "\n" << help.toStdString();
  }
}

struct Finished {
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
};

// Started in an empty folder with no display named anywhere: a program that
// tried to open a window or to start would fail or leave files behind.
Finished RunProgram(const QString& program, const QStringList& arguments, const QString& folder) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QLatin1String(name));
  QProcess p;
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(folder);
  p.start(program, arguments);
  Finished r;
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    ADD_FAILURE() << program.toStdString() << " did not end";
    return r;
  }
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = p.readAllStandardOutput();
  r.err = p.readAllStandardError();
  return r;
}

struct ProgramCase {
  const char* name;
  const char* program;  // file name in the build folder
  QStringList arguments;
  int exitCode;
  const char* out;      // standard output starts with this ("" for empty)
  const char* errHas;   // the one line on standard error has this ("" for empty)
};

class ProgramCommandLineTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramCommandLineTest, AnswersAndStartsNothing) {
  const ProgramCase& c = GetParam();
  const QString program = QStringLiteral(QUIBRANO_BINARY_DIR "/") + QLatin1String(c.program);
  ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const Finished r = RunProgram(program, c.arguments, dir.path());
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
  if (*c.out == '\0') {
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
  } else {
    EXPECT_TRUE(r.out.startsWith(c.out)) << r.out.toStdString();
  }
  if (*c.errHas == '\0') {
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
  } else {
    EXPECT_TRUE(r.err.startsWith(QByteArray(c.program) + ": ")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(c.errHas)) << r.err.toStdString();
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
  }
  EXPECT_TRUE(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
      << "something started and wrote files";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramCommandLineTest,
    ::testing::Values(
        ProgramCase{"ControllerHelp", "quibrano", L{"--help"}, 0, "Usage: quibrano [options]\n", ""},
        ProgramCase{"ControllerVersion", "quibrano", L{"-v"}, 0, "quibrano " QUIBRANO_TEST_VERSION "\n", ""},
        ProgramCase{"ControllerUnknown", "quibrano", L{"--bogus"}, 2, "", "bogus"},
        ProgramCase{"ControllerMissingFolder", "quibrano", L{"--workdir", "not-there"}, 1, "", "not-there"},
        ProgramCase{"BoardHelp", "quibrano-boardsim", L{"-h"}, 0, "Usage: quibrano-boardsim [options]\n", ""},
        ProgramCase{"BoardVersion", "quibrano-boardsim", L{"--version"}, 0,
                    "quibrano-boardsim " QUIBRANO_TEST_VERSION "\n", ""},
        ProgramCase{"BoardUnknown", "quibrano-boardsim", L{"--bogus"}, 2, "", "bogus"},
        ProgramCase{"BoardMissingValue", "quibrano-boardsim", L{"--link"}, 2, "", "--link"},
        ProgramCase{"BoardStrayWord", "quibrano-boardsim", L{"pace"}, 2, "", "'pace'"}),
    [](const auto& info) { return std::string(info.param.name); });

quint16 FreePort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

// --headless runs offscreen although a display is named (one that does not
// exist: a window would end the program), and --workdir is where the files
// are read and written.
TEST(ControllerCommandLine, HeadlessWithADisplayNamedAndItsOwnFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString work = dir.filePath(QStringLiteral("work"));
  ASSERT_TRUE(QDir().mkpath(work));
  const quint16 port = FreePort();
  ASSERT_NE(port, 0);
  const QByteArray settings = "quibrano.dat\r\npw\r\n" + QByteArray::number(port) +
                              "\r\nR1\r\nR2\r\nR3\r\nR4\r\nR5\r\nR6\r\nK1\r\nK2\r\n1\r\n";
  {
    QFile f(work + QStringLiteral("/relf.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(settings), settings.size());
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":97"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  for (int n = 1; n <= 8; ++n) {
    env.insert(QStringLiteral("QUIBRANO_COM%1").arg(n), dir.filePath(QStringLiteral("no-device")));
  }
  QProcess program;
  program.setProcessEnvironment(env);
  program.setWorkingDirectory(dir.path());
  program.start(kController, {QStringLiteral("--headless"), QStringLiteral("--workdir"), work});
  ASSERT_TRUE(program.waitForStarted(10000));

  // The server greets once the window is built and the loop runs.
  bool up = false;
  QDeadlineTimer deadline(60000);
  while (!up && !deadline.hasExpired() && program.state() == QProcess::Running) {
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    up = client.waitForConnected(500) && client.waitForReadyRead(5000) && client.readAll() == "connect";
    if (!up) QTest::qWait(200);
  }
  if (!up) {
    program.kill();
    program.waitForFinished(10000);
    FAIL() << "never greeted: " << program.readAllStandardError().toStdString();
  }
  ASSERT_EQ(kill(static_cast<pid_t>(program.processId()), SIGTERM), 0);
  ASSERT_TRUE(program.waitForFinished(60000));
  const QByteArray said = program.readAllStandardError();
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << said.toStdString();
  EXPECT_EQ(program.exitCode(), 0) << said.toStdString();
  // Headless by the option, not for want of a display.
  EXPECT_FALSE(said.contains("no display")) << said.toStdString();
  EXPECT_TRUE(QFileInfo::exists(work + QStringLiteral("/quibrano.dat")));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("quibrano.dat"))));
}

struct BoardInputCase {
  const char* name;
  QStringList arguments;
  bool endsWithInput;
};

class BoardInputTest : public ::testing::TestWithParam<BoardInputCase> {};

// The end of the commands is the end of the board, unless it was told not to
// read them; either way a stop signal ends it and removes the link.
TEST_P(BoardInputTest, EndOfInput) {
  const BoardInputCase& c = GetParam();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString link = dir.filePath(QStringLiteral("com1"));
  QProcess board;
  board.start(kBoard, c.arguments + QStringList{QStringLiteral("--link"), link});
  ASSERT_TRUE(board.waitForStarted(10000));
  ASSERT_TRUE(board.waitForReadyRead(10000));
  EXPECT_TRUE(board.readLine().startsWith("/dev/"));
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  // A last line without its line end is still a command.
  board.write("k1 closed\nstate");
  board.closeWriteChannel();
  const bool ended = board.waitForFinished(c.endsWithInput ? 30000 : 1500);
  EXPECT_EQ(ended, c.endsWithInput);
  if (!ended) {
    ASSERT_EQ(kill(static_cast<pid_t>(board.processId()), SIGTERM), 0);
    ASSERT_TRUE(board.waitForFinished(30000));
  }
  EXPECT_EQ(board.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(board.exitCode(), 0) << board.readAllStandardError().toStdString();
  const QByteArray out = board.readAllStandardOutput();
  EXPECT_EQ(out.contains("K1 closed"), c.endsWithInput) << out.toStdString();
  EXPECT_FALSE(QFileInfo(link).isSymLink());
}

INSTANTIATE_TEST_SUITE_P(Board, BoardInputTest,
                         ::testing::Values(BoardInputCase{"EndsWithItsInput", L{}, true},
                                           BoardInputCase{"NoStdinRunsOn", L{"--no-stdin"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quibrano

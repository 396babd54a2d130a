// The whole program as a user's machine runs it: the built controller as a
// child process without a display, in a folder of its own, COM ports mapped
// to a virtual board, a loopback client at its remote port. Headless, the
// program's journal on standard error is all it says (quibrano.link,
// quibrano.switch, quibrano.remote, quibrano.files); these tests find a line
// by its text after the prefix, whatever the prefix holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>
#include <algorithm>
#include <set>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "boardsim.h"
#include "configfile.h"
#include "datetime.h"
#include "filebytes.h"
#include "freeport.h"
#include "nobody.h"
#include "pseudoterminal.h"
#include "store.h"

namespace quibrano {
namespace {

using testsupport::ReadAll;
using testsupport::WriteAll;

const QString kProgram = QStringLiteral(QUIBRANO_BINARY_DIR "/quibrano");
// What the program starts when it shows windows.
const QString kWindowProgram = QStringLiteral(QUIBRANO_BINARY_DIR "/quibrano-window");
constexpr int kStartMs = 60000;  // a cold start under the sanitizers on a busy machine

bool Listening(quint16 port) {
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, port);
  return client.waitForConnected(200);
}

// relf.ini as the program reads it: configuration name, password, port,
// six relay and two input captions, the Remote switch.
QByteArray Settings(const QByteArray& configName, const QByteArray& remotePort, bool remote) {
  return configName + "\r\nsecret\r\n" + remotePort + "\r\n R1 \r\n R2 \r\n R3 \r\n R4 \r\n R5 \r\nR6\r\nK1\r\nK2\r\n" +
         (remote ? "1" : "0") + "\r\n";
}
QByteArray Settings(const QByteArray& configName, quint16 remotePort, bool remote) {
  return Settings(configName, QByteArray::number(remotePort), remote);
}

// A configuration written by the program's own writer: port, relay 2 on
// input K1, and a few values that must come back unchanged.
QByteArray ConfigBytes(QTemporaryDir& dir, int32_t port) {
  Store store;
  store.PortNumber = port;
  store.Modes(1) = IfK1;
  store.Modes(3) = Timer;
  store.SelectedProgram(3) = 2;
  store.ProgramDay(3, 2) = 8;
  store.ProgramStart(3, 2) = EncodeTime(14, 0, 0);
  store.ProgramEnd(3, 2) = EncodeTime(15, 30, 5);
  store.ProgramDate(4, 1) = EncodeDate(2026, 12, 24);
  store.IntTable[2][4] = 77;  // a spare column
  store.SecondsTimer[0] = {1, 30, 60, 0};
  store.MaxMinutes[5][2] = 12;
  store.ConfigName = dir.filePath(QStringLiteral("written.dat")).toStdString();
  EXPECT_FALSE(SaveConfig(store).has_value());
  return ReadAll(dir.filePath(QStringLiteral("written.dat")));
}

// The configuration lines that are not run-time counters: Elapsed (line
// 222 + 4r) is saved but counts on while the program runs.
QList<QByteArray> LinesWithoutElapsed(const QByteArray& file) {
  QList<QByteArray> lines = file.split('\n');
  for (int r = 5; r >= 0; --r) {
    const int index = 222 + 4 * r - 1;
    if (index < lines.size()) lines.removeAt(index);
  }
  return lines;
}

class Program {
 public:
  // asNobody: the program runs as the unprivileged user, as a service's
  // user may not write what root left in its folder.
  Program(QTemporaryDir& dir, const QMap<QString, QString>& extraEnv, bool asNobody = false) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("HOME"), dir.path());
    for (int n = 1; n <= 8; ++n)
      env.insert(QStringLiteral("QUIBRANO_COM%1").arg(n), dir.filePath(QStringLiteral("absent")));
    for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it) env.insert(it.key(), it.value());
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(dir.path());
    if (asNobody) {
      runnable_ = std::make_unique<testsupport::NobodysCopy>(kProgram, QStringList{kWindowProgram});
      process_.setChildProcessModifier(testsupport::BecomeNobody);
    }
    process_.start(runnable_ && runnable_->ok() ? runnable_->Path() : kProgram, {});
  }

  ~Program() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }

  pid_t Pid() const { return static_cast<pid_t>(process_.processId()); }
  bool Running() const { return process_.state() == QProcess::Running; }

  // Waits for a journal line such as "K1 closed".
  bool WaitForLine(const QByteArray& line, int ms = kStartMs) {
    return WaitUntil([&] { return out_.contains(" " + line + "\n") || err_.contains(" " + line + "\n"); }, ms);
  }
  // Waits for a journal line that holds text.
  bool WaitForText(const QByteArray& text, int ms = kStartMs) {
    return WaitUntil([&] { return err_.contains(text); }, ms);
  }
  // Waits until the start-up has said what the relays start from, the line
  // every start writes once its files are read.
  bool WaitForStarted(int ms = kStartMs) { return WaitForText(" (start)\n", ms); }
  // Waits for a message on standard error, "E/A-Fehler 105." and the like.
  bool WaitForError(const QByteArray& text, int ms = kStartMs) {
    return WaitUntil([&] { return err_.contains(" " + text + "\n"); }, ms);
  }

  bool WaitUntil(const std::function<bool()>& done, int ms) {
    QDeadlineTimer deadline(ms);
    while (true) {
      Collect();
      if (done()) return true;
      if (deadline.hasExpired() || process_.state() == QProcess::NotRunning) return false;
      process_.waitForReadyRead(50);
    }
  }

  // Stops it as a service manager would; true when it ended by itself.
  bool Terminate(int ms = kStartMs) {
    kill(Pid(), SIGTERM);
    const bool ended = process_.waitForFinished(ms);
    Collect();
    return ended;
  }
  int ExitCode() const { return process_.exitCode(); }
  // Waits for the program to end by itself.
  bool Ended(int ms = kStartMs) {
    const bool ended = process_.state() == QProcess::NotRunning || process_.waitForFinished(ms);
    Collect();
    return ended;
  }

  // The error boxes a window would have shown: the file messages.
  QList<QByteArray> Messages() {
    Collect();
    QList<QByteArray> messages;
    for (const QByteArray& line : err_.split('\n'))
      // The journal's file lines also say what was loaded and saved; a
      // message box's text ends with its full stop.
      if (line.contains("quibrano.files") && line.endsWith('.')) messages << line;
    return messages;
  }
  QByteArray Out() {
    Collect();
    return out_;
  }
  QByteArray Err() {
    Collect();
    return err_;
  }

 private:
  void Collect() {
    out_ += process_.readAllStandardOutput();
    err_ += process_.readAllStandardError();
  }

  std::unique_ptr<testsupport::NobodysCopy> runnable_;  // the program as nobody runs it
  QProcess process_;
  QByteArray out_;
  QByteArray err_;
};

// Whether anything listens on port, on IPv4 or IPv6 (the server's default
// is a dual-stack socket): read from the kernel's tables, so asking makes no
// connection that the server would count.
bool ListensOn(quint16 port) {
  const QByteArray suffix = ":" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    for (const QByteArray& line : ReadAll(QString::fromLatin1(table)).split('\n')) {
      const QList<QByteArray> f = line.simplified().split(' ');
      if (f.size() > 3 && f[1].endsWith(suffix) && f[3] == "0A") return true;
    }
  }
  return false;
}

// A display of its own for the real window, and clicks on it as a user makes
// them (xdotool, through the X server's test extension).
class OwnDisplay {
 public:
  OwnDisplay() {
    // -displayfd: the server picks a free display and writes its number
    // once it takes connections. -noreset: a tool that looks and leaves
    // before the program has connected must not reset the server under the
    // program's first connection.
    server_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                           QStringLiteral("0"), QStringLiteral("1024x768x24"),
                                           QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                           QStringLiteral("-noreset")});
    QByteArray out;
    QDeadlineTimer deadline(20000);
    while (!out.contains('\n') && !deadline.hasExpired() && server_.state() != QProcess::NotRunning) {
      server_.waitForReadyRead(100);
      out += server_.readAllStandardOutput();
    }
    if (out.contains('\n')) name_ = ":" + QString::fromLatin1(out.trimmed());
  }
  ~OwnDisplay() {
    server_.terminate();
    if (!server_.waitForFinished(5000)) {
      server_.kill();
      server_.waitForFinished(5000);
    }
  }

  bool ok() const { return !name_.isEmpty(); }
  const QString& Name() const { return name_; }

  // The first visible window whose title matches; empty when none came.
  QString FindWindow(const QString& title, int ms) {
    QDeadlineTimer deadline(ms);
    do {
      const QByteArray found = Tool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), title});
      if (!found.trimmed().isEmpty()) return QString::fromLatin1(found.split('\n').first());
      QTest::qWait(200);
    } while (!deadline.hasExpired());
    return {};
  }

  // A left click at x, y inside window.
  void Click(const QString& window, int x, int y) {
    Tool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x), QString::number(y)});
    Tool({QStringLiteral("click"), QStringLiteral("1")});
  }

  // A key pressed in window, as the keyboard sends it ("Return").
  void Key(const QString& window, const QString& key) {
    Tool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    Tool({QStringLiteral("key"), key});
  }

  // Where window lies on the screen.
  QRect Geometry(const QString& window) {
    QMap<QString, int> v;
    for (const QByteArray& line : Tool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}).split('\n')) {
      const QList<QByteArray> kv = line.split('=');
      if (kv.size() == 2) v[QString::fromLatin1(kv[0])] = kv[1].toInt();
    }
    return {v.value(QStringLiteral("X")), v.value(QStringLiteral("Y")), v.value(QStringLiteral("WIDTH")),
            v.value(QStringLiteral("HEIGHT"))};
  }

  // The whole screen as a person in front of it sees it, also written to
  // build/screenshots/<file> to look at.
  QImage Grab(const QString& file) {
    QDir().mkpath(QStringLiteral(QUIBRANO_SCREENSHOT_DIR));
    const QString path = QStringLiteral(QUIBRANO_SCREENSHOT_DIR "/") + file;
    QFile::remove(path);
    QProcess grab;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), name_);
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));  // the window system's caches
    grab.setProcessEnvironment(env);
    grab.setProcessChannelMode(QProcess::ForwardedChannels);
    grab.start(QStringLiteral(QUIBRANO_SCREENGRAB), {path});
    EXPECT_TRUE(grab.waitForFinished(30000) && grab.exitCode() == 0) << "quibrano_screengrab failed";
    return QImage(path);
  }

 private:
  QByteArray Tool(const QStringList& args) {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), name_);
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), args);
    tool.waitForFinished(10000);
    EXPECT_EQ(tool.error(), QProcess::UnknownError) << "xdotool: " << tool.errorString().toStdString();
    return tool.readAllStandardOutput();
  }

  QProcess server_;
  QString name_;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QFileInfo(kProgram).isExecutable()) << kProgram.toStdString();
    ASSERT_TRUE(dir_.isValid());
    port_ = testsupport::FreeTcpPort();
    ASSERT_NE(port_, 0);
  }

  // A board on a pty, reachable at <dir>/<name>.
  std::unique_ptr<BoardSim> StartBoard(const QString& name) {
    BoardSim::Options options;
    options.link = dir_.filePath(name).toStdString();
    auto board = std::make_unique<BoardSim>(options);
    std::string error;
    EXPECT_TRUE(board->Start(&error)) << error;
    return board;
  }

  static bool Polled(const BoardSim& board) {
    for (const ReceivedByte& b : board.Received())
      if (b.value == 0x73) return true;
    return false;
  }

  QString Path(const char* name) { return dir_.filePath(QString::fromUtf8(name)); }

  QTemporaryDir dir_;
  quint16 port_ = 0;
};

// Remote on in the settings opens the server while the settings are read,
// before the configuration is loaded and the port opened. The configuration
// here is a pipe the test feeds, so the program waits inside the load and
// the test looks at it there; the configuration then names port 3.
TEST_F(EndToEnd, ServerListensBeforeTheConfigurationLoadsAndThePortOfTheFileOpens) {
  auto board = StartBoard(QStringLiteral("com3"));
  const QByteArray config = ConfigBytes(dir_, 3);
  ASSERT_EQ(mkfifo(Path("held.dat").toLocal8Bit().constData(), 0600), 0);
  ASSERT_TRUE(WriteAll(Path("relf.ini"), Settings("held.dat", port_, true)));

  Program program(dir_, {{QStringLiteral("QUIBRANO_COM3"), Path("com3")}});
  ASSERT_TRUE(program.WaitUntil([&] { return Listening(port_); }, kStartMs))
      << "the server never listened";

  // Still inside the load: no serial device among its open files.
  const std::string slave = board->SlavePath();
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(program.Pid()) + "/fd")) {
    std::error_code ec;
    EXPECT_NE(std::filesystem::read_symlink(fd.path(), ec).string(), slave);
  }
  EXPECT_TRUE(board->Received().empty());

  {
    const int fifo = open(Path("held.dat").toLocal8Bit().constData(), O_WRONLY);
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(write(fifo, config.constData(), static_cast<size_t>(config.size())), config.size());
    close(fifo);
  }
  // The board's link, and where it leads.
  EXPECT_TRUE(program.WaitForText("COM3 (" + Path("com3").toUtf8() + " = " + QByteArray::fromStdString(slave) +
                                  ") opened\n"))
      << program.Err().toStdString();
  EXPECT_TRUE(program.WaitUntil([&] { return Polled(*board); }, kStartMs)) << "COM3 never polled";
  EXPECT_TRUE(program.WaitForText(") adapter connected\n"));
  EXPECT_TRUE(program.Messages().isEmpty()) << program.Messages().join('\n').toStdString();
}

// Relays follow K1 at the board; SIGTERM then saves the configuration with
// the values it was loaded with and the settings with the bare name.
TEST_F(EndToEnd, RelaysFollowK1AndAStopSavesBothFiles) {
  auto board = StartBoard(QStringLiteral("com1"));
  const QByteArray config = ConfigBytes(dir_, 1);
  // A name with a directory part as another system writes it: the settings
  // keep only what follows the last backslash.
  ASSERT_TRUE(WriteAll(Path("orig\\relays.dat"), config));
  const QByteArray settings = Settings("orig\\relays.dat", port_, false);
  ASSERT_TRUE(WriteAll(Path("relf.ini"), settings));

  Program program(dir_, {{QStringLiteral("QUIBRANO_COM1"), Path("com1")}});
  ASSERT_TRUE(program.WaitForText(") adapter connected\n")) << program.Out().toStdString();
  EXPECT_TRUE(program.WaitForText(", 2 \" R2 \" off, "));
  EXPECT_EQ(board->LastRelayByte() & 0x02, 0);

  board->SetContact(0, true);
  EXPECT_TRUE(program.WaitForLine("K1 closed"));
  EXPECT_TRUE(program.WaitForLine("relay 2 \" R2 \" on (input logic (IF  K1))"));
  EXPECT_TRUE(program.WaitUntil([&] { return (board->LastRelayByte() & 0x02) != 0; }, 5000));
  board->SetContact(0, false);
  EXPECT_TRUE(program.WaitUntil([&] { return (board->LastRelayByte() & 0x02) == 0; }, 5000));

  ASSERT_TRUE(program.Terminate());
  EXPECT_EQ(program.ExitCode(), 0);
  EXPECT_TRUE(program.Messages().isEmpty()) << program.Messages().join('\n').toStdString();

  const QByteArray saved = ReadAll(Path("orig\\relays.dat"));
  EXPECT_EQ(saved.count("\r\n"), 314);
  EXPECT_EQ(LinesWithoutElapsed(saved), LinesWithoutElapsed(config));
  QByteArray expected = settings;
  expected.replace("orig\\relays.dat", "relays.dat");
  EXPECT_EQ(ReadAll(Path("relf.ini")), expected);
}

// The journal of a run reads as a person would tell it: one line per change
// in the user's words, no window control names, no change written twice,
// and the relays' state at start once, with its cause, before any change.
TEST_F(EndToEnd, TheJournalSaysEachChangeOnceInTheUsersWords) {
  auto board = StartBoard(QStringLiteral("com1"));
  Store store;  // relay 2 follows K1, nothing else switches by itself
  store.PortNumber = 1;
  store.Modes(1) = IfK1;
  store.ConfigName = Path("relays.dat").toStdString();
  ASSERT_FALSE(SaveConfig(store).has_value());
  ASSERT_TRUE(WriteAll(Path("relf.ini"), Settings("relays.dat", port_, true)));
  Program program(dir_, {{QStringLiteral("QUIBRANO_COM1"), Path("com1")}});
  ASSERT_TRUE(program.WaitForText(") adapter connected\n")) << program.Err().toStdString();
  ASSERT_TRUE(program.WaitForLine("K1 open"));

  board->SetContact(0, true);  // relay 2 follows K1
  ASSERT_TRUE(program.WaitForLine("relay 2 \" R2 \" on (input logic (IF  K1))")) << program.Err().toStdString();
  board->SetContact(0, false);
  ASSERT_TRUE(program.WaitForLine("relay 2 \" R2 \" off (input logic (IF  K1))")) << program.Err().toStdString();
  ASSERT_TRUE(program.WaitUntil([&] { return ListensOn(port_); }, kStartMs));
  {
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port_);
    ASSERT_TRUE(client.waitForConnected(5000));
    ASSERT_TRUE(client.waitForReadyRead(10000));
    client.readAll();
    client.write("Pass:secret");
    ASSERT_TRUE(client.waitForReadyRead(10000));
    ASSERT_EQ(client.readAll(), "legal");
    client.write("5");  // relays 1 and 3
    ASSERT_TRUE(client.waitForBytesWritten(5000));
    ASSERT_TRUE(program.WaitForText("relay 3 \" R3 \" on (remote 127.0.0.1:")) << program.Err().toStdString();
  }
  // The adapter pulled and plugged in again: the hang-up is one line.
  board->Unplug();
  ASSERT_TRUE(program.WaitForText(") hung up; ")) << program.Err().toStdString();
  std::string error;
  ASSERT_TRUE(board->Replug(&error)) << error;
  ASSERT_TRUE(program.WaitUntil([&] { return program.Err().count(") adapter connected\n") == 2; }, kStartMs))
      << program.Err().toStdString();
  ASSERT_TRUE(program.Terminate());
  ASSERT_EQ(program.ExitCode(), 0);

  const QByteArray journal = ReadAll(Path("quibrano-journal.log"));
  QList<QByteArray> said;  // each line without its time
  for (const QByteArray& line : journal.split('\n')) {
    if (line.size() > 24) said << line.mid(24);
  }
  const QRegularExpression control(QStringLiteral(R"(\b(Label|CheckBox|Button|ComboBox|Edit|Panel|Shape)\d+)"));
  for (const QByteArray& line : said) EXPECT_FALSE(control.match(QString::fromUtf8(line)).hasMatch()) << line.toStdString();
  const auto count = [&](const QByteArray& text) {
    return std::count_if(said.begin(), said.end(), [&](const QByteArray& l) { return l.contains(text); });
  };
  EXPECT_EQ(count(" (start)"), 1) << journal.toStdString();
  EXPECT_TRUE(said.contains("quibrano.switch relays 1 \" R1 \" off, 2 \" R2 \" off, 3 \" R3 \" off, 4 \" R4 \" off, "
                            "5 \" R5 \" off, 6 \"R6\" off (start)"))
      << journal.toStdString();
  const auto first = [&](const QByteArray& text) {
    return std::find_if(said.begin(), said.end(), [&](const QByteArray& l) { return l.contains(text); }) - said.begin();
  };
  EXPECT_LT(first(" (start)"), first("quibrano.switch relay "));
  // Each change once: K1 open as first read, closed, open again; relay 2 on
  // and off; relays 1 and 3 on from the client; nothing else switched.
  EXPECT_EQ(count("quibrano.switch K1 open"), 2) << journal.toStdString();
  EXPECT_EQ(count("quibrano.switch K1 closed"), 1) << journal.toStdString();
  EXPECT_EQ(count("quibrano.switch relay 2 "), 2) << journal.toStdString();
  EXPECT_EQ(count("quibrano.switch relay 1 \" R1 \" on (remote 127.0.0.1:"), 1) << journal.toStdString();
  EXPECT_EQ(count("quibrano.switch relay "), 4) << journal.toStdString();
  EXPECT_EQ(count(" adapter connected"), 2) << journal.toStdString();
  EXPECT_EQ(count(" hung up; "), 1) << journal.toStdString();
  EXPECT_EQ(count(" adapter lost"), 0) << journal.toStdString();
}

// The configured port is missing: no message, the run is on (it is tried
// until it comes), the adapter not connected. A
// configuration that cannot be written makes a stop report the error on
// standard error and end with exit status 1, relf.ini untouched; once the
// folder is there, the next run's stop goes through.
TEST_F(EndToEnd, MissingPortIsQuietAndAStopWhoseSaveFailsEndsWithStatusOne) {
  // "blocker" is a file, so "blocker/kept.dat" can be neither read nor
  // created, for root too. A "/" is no separator to strip in relf.ini.
  ASSERT_TRUE(WriteAll(Path("blocker"), "not a folder"));
  const QByteArray settings = Settings("blocker/kept.dat", port_, false);
  ASSERT_TRUE(WriteAll(Path("relf.ini"), settings));

  {
    Program program(dir_, {});
    ASSERT_TRUE(program.WaitForStarted()) << program.Err().toStdString();
    EXPECT_TRUE(program.WaitForText("COM1 (" + Path("absent").toUtf8() + ") cannot be opened: "));
    QTest::qWait(500);
    EXPECT_TRUE(program.Messages().isEmpty()) << program.Messages().join('\n').toStdString();

    kill(program.Pid(), SIGTERM);
    ASSERT_TRUE(program.Ended()) << "a stop must end the program";
    EXPECT_TRUE(program.WaitForError("E/A-Fehler 105.", 0));
    EXPECT_EQ(program.ExitCode(), 1);
    EXPECT_EQ(ReadAll(Path("relf.ini")), settings);
  }

  ASSERT_TRUE(QFile::remove(Path("blocker")));
  ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("blocker")));
  Program again(dir_, {});
  ASSERT_TRUE(again.WaitForStarted());
  ASSERT_TRUE(again.Terminate());
  EXPECT_EQ(again.ExitCode(), 0);
  EXPECT_EQ(ReadAll(Path("blocker/kept.dat")).count("\r\n"), 314);
  EXPECT_EQ(ReadAll(Path("relf.ini")), settings);
}

// A service started before its adapter: headless, COM1 names a path where
// nothing is yet. The reason is journaled once while it stays the same, the
// adapter is never called connected, and once the board appears there the
// link polls it without a restart.
TEST_F(EndToEnd, ADeviceMissingAtStartIsPolledOnceItAppears) {
  ASSERT_TRUE(WriteAll(Path("relf.ini"), Settings("relays.dat", port_, false)));
  Program program(dir_, {{QStringLiteral("QUIBRANO_COM1"), Path("later")}});
  const QByteArray reason = "cannot be opened: " + Path("later").toUtf8() + ": missing (No such file or directory)";
  ASSERT_TRUE(program.WaitUntil([&] { return program.Err().contains(reason); }, kStartMs)) << program.Err().toStdString();
  // Long enough for two more attempts.
  QTest::qWait(2 * 2000 + 500);
  EXPECT_EQ(program.Err().count(reason), 1) << program.Err().toStdString();
  EXPECT_FALSE(program.Err().contains(" adapter connected\n")) << program.Err().toStdString();

  auto board = StartBoard(QStringLiteral("later"));
  EXPECT_TRUE(program.WaitUntil([&] { return Polled(*board); }, 10000)) << program.Err().toStdString();
  EXPECT_TRUE(program.WaitUntil([&] { return program.Err().contains(" adapter connected\n"); }, 10000));
  EXPECT_EQ(program.Err().count(reason), 1);
}

// The same failure when the port was open: the stop closes the port, says
// why the save failed and ends with status 1.
TEST_F(EndToEnd, AFailedSaveAtTheStopClosesThePortAndEnds) {
  auto board = StartBoard(QStringLiteral("com1"));
  ASSERT_TRUE(WriteAll(Path("blocker"), "not a folder"));
  const QByteArray settings = Settings("blocker/kept.dat", port_, false);
  ASSERT_TRUE(WriteAll(Path("relf.ini"), settings));

  Program program(dir_, {{QStringLiteral("QUIBRANO_COM1"), Path("com1")}});
  ASSERT_TRUE(program.WaitForText(") adapter connected\n"));
  kill(program.Pid(), SIGTERM);
  ASSERT_TRUE(program.Ended()) << "a stop must end the program";
  EXPECT_TRUE(program.WaitForError("E/A-Fehler 105.", 0));
  EXPECT_EQ(program.ExitCode(), 1);
  EXPECT_EQ(ReadAll(Path("relf.ini")), settings);
}

// A malformed configuration: the message, and the rest of the start-up
// skipped, so the link stays closed although its board is there.
TEST_F(EndToEnd, MalformedConfigurationShowsTheMessageAndLeavesTheLinkClosed) {
  auto board = StartBoard(QStringLiteral("com1"));
  QList<QByteArray> lines = ConfigBytes(dir_, 1).split('\n');
  lines[150] = "0,5\r";  // a comma decimal in a program start time
  ASSERT_TRUE(WriteAll(Path("bad.dat"), lines.join('\n')));
  ASSERT_TRUE(WriteAll(Path("relf.ini"), Settings("bad.dat", port_, true)));

  Program program(dir_, {{QStringLiteral("QUIBRANO_COM1"), Path("com1")}});
  ASSERT_TRUE(program.WaitForError("Ungültige numerische Eingabe."));
  ASSERT_TRUE(program.WaitForStarted());
  // The window runs: its remote server, opened before the load, greets.
  // Headless, a port that another program held for a moment (a client's
  // source port while tests run side by side) is tried again every 5 s.
  ASSERT_TRUE(program.WaitUntil([&] { return Listening(port_); }, kStartMs)) << "the server never listened";
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, port_);
  ASSERT_TRUE(client.waitForConnected(5000));
  ASSERT_TRUE(client.waitForReadyRead(10000));
  EXPECT_EQ(client.readAll(), "connect");
  QTest::qWait(500);
  EXPECT_TRUE(board->Received().empty());
  EXPECT_EQ(program.Messages().size(), 1) << program.Messages().join('\n').toStdString();
}

// No relf.ini: blank captions, the Remote switch tried with an empty port
// and back off without a message, the default configuration; with no name
// to save under, a stop fails with 105 and ends with status 1.
TEST_F(EndToEnd, NoSettingsFileStartsBlankWithRemoteOff) {
  Program program(dir_, {});
  ASSERT_TRUE(program.WaitForLine("relays 1 \"\" off, 2 \"\" off, 3 \"\" off, 4 \"\" off, 5 \"\" off, 6 \"\" off (start)"))
      << program.Err().toStdString();
  EXPECT_FALSE(program.Err().contains("remote server listening"));
  EXPECT_TRUE(program.Messages().isEmpty()) << program.Messages().join('\n').toStdString();

  kill(program.Pid(), SIGTERM);
  ASSERT_TRUE(program.Ended()) << "a stop must end the program";
  EXPECT_TRUE(program.WaitForError("E/A-Fehler 105.", 0));
  EXPECT_EQ(program.ExitCode(), 1);
  EXPECT_FALSE(QFileInfo::exists(Path("relf.ini")));
}

// --- One controller per folder -------------------------------------------------------

// Every file of the folder, dot files too, with its bytes.
std::map<QString, QByteArray> FolderFiles(const QString& folder) {
  std::map<QString, QByteArray> files;
  for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
    files[name] = ReadAll(folder + QLatin1Char('/') + name);
  return files;
}

// A second instance beside a running one ends at once with status 3, names
// the folder and the running one's process id, and writes nothing: not the
// settings, not the configuration, not the lock, not a journal line. The
// lock goes with its process, however it ends.
TEST_F(EndToEnd, ASecondInstanceInTheFolderEndsWithStatusThreeAndWritesNothing) {
  ASSERT_TRUE(WriteAll(Path("relf.ini"), Settings("relays.dat", port_, true)));
  const QString journal = QStringLiteral("quibrano-journal.log");
  auto first = std::make_unique<Program>(dir_, QMap<QString, QString>{});
  ASSERT_TRUE(first->WaitUntil([&] { return Listening(port_); }, kStartMs)) << first->Err().toStdString();
  ASSERT_TRUE(first->Terminate());  // so relays.dat is there too
  ASSERT_EQ(first->ExitCode(), 0) << first->Err().toStdString();
  first = std::make_unique<Program>(dir_, QMap<QString, QString>{});
  ASSERT_TRUE(first->WaitUntil([&] { return Listening(port_); }, kStartMs)) << first->Err().toStdString();

  std::map<QString, QByteArray> before = FolderFiles(dir_.path());
  ASSERT_TRUE(before.count(QStringLiteral(".quibrano.lock")));
  ASSERT_TRUE(before.count(QStringLiteral("relays.dat")));
  Program second(dir_, {});
  ASSERT_TRUE(second.Ended()) << "the second instance kept running";
  EXPECT_EQ(second.ExitCode(), 3);
  const QByteArray said = "quibrano: another quibrano (process " + QByteArray::number(first->Pid()) +
                          ") already runs in " + QFile::encodeName(QDir(dir_.path()).canonicalPath()) +
                          "; this one ends without writing anything\n";
  EXPECT_TRUE(second.Err().endsWith(said)) << second.Err().toStdString();
  std::map<QString, QByteArray> after = FolderFiles(dir_.path());
  // The running instance may journal meanwhile; the second adds no line.
  EXPECT_TRUE(after[journal].startsWith(before[journal]));
  EXPECT_EQ(after[journal].count(" started in "), 2) << after[journal].toStdString();
  before.erase(journal);
  after.erase(journal);
  EXPECT_EQ(after, before);
  EXPECT_TRUE(first->Running());

  // Killed outright, the first leaves no lock behind.
  kill(first->Pid(), SIGKILL);
  ASSERT_TRUE(first->Ended());
  Program third(dir_, {});
  EXPECT_TRUE(third.WaitUntil([&] { return Listening(port_); }, kStartMs)) << third.Err().toStdString();
  ASSERT_TRUE(third.Terminate());
  EXPECT_EQ(third.ExitCode(), 0);
}

// --- quibrano.conf -------------------------------------------------------------------

// A bad value is named with its line and the default taken; the program runs.
TEST_F(EndToEnd, ABadExtensionSettingIsReportedWithItsLineAndTheDefault) {
  ASSERT_TRUE(WriteAll(Path("quibrano.conf"), "# journal\n[journal]\nmax_kib=abc\n"));
  Program program(dir_, {});
  EXPECT_TRUE(program.WaitForError("quibrano.files quibrano.conf:3: max_kib=abc is not a number; 1024 used"))
      << program.Err().toStdString();
  EXPECT_TRUE(program.WaitForStarted());
  EXPECT_TRUE(program.Running());
}

// [link] device through a by-id style link: the program opens the board
// there whatever the COM mapping says (every COMn here names a missing
// path), the journal names the device and where it leads, and after an
// unplug the same name, now leading to another pty, is opened again.
TEST_F(EndToEnd, TheLinkDeviceIsOpenedAndFollowedAcrossAReplug) {
  ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("by-id")));
  const QString device = Path("by-id/usb-Quibrano_Board_0042-if00-port0");
  auto board = StartBoard(QStringLiteral("by-id/usb-Quibrano_Board_0042-if00-port0"));
  ASSERT_TRUE(WriteAll(Path("quibrano.conf"), "[link]\ndevice = " + device.toUtf8() + "\n"));
  ASSERT_TRUE(WriteAll(Path("relays.dat"), ConfigBytes(dir_, 4)));
  ASSERT_TRUE(WriteAll(Path("relf.ini"), Settings("relays.dat", port_, false)));

  Program program(dir_, {});
  const QByteArray first = QByteArray::fromStdString(board->SlavePath());
  ASSERT_TRUE(program.WaitForError("COM4 (" + device.toUtf8() + " = " + first + ") adapter connected"))
      << program.Err().toStdString();
  EXPECT_TRUE(program.Err().contains("every COM port opens " + device.toUtf8() + " ([link] device)"))
      << program.Err().toStdString();
  EXPECT_TRUE(program.Err().contains("COM4 (" + device.toUtf8() + " = " + first + ") opened"))
      << program.Err().toStdString();

  board->Unplug();
  EXPECT_TRUE(program.WaitForText(") hung up; opening it again every")) << program.Err().toStdString();
  // Another device takes the freed number, as another adapter would. Tests
  // running beside this one open and close terminals too, so terminals are
  // held until one of them has the freed number.
  std::vector<std::unique_ptr<testsupport::PseudoTerminal>> others;
  while (others.size() < 64 && (others.empty() || others.back()->slave() != first.toStdString()))
    others.push_back(std::make_unique<testsupport::PseudoTerminal>());
  std::string error;
  ASSERT_TRUE(board->Replug(&error)) << error;
  const QByteArray second = QByteArray::fromStdString(board->SlavePath());
  ASSERT_NE(first, second);
  EXPECT_TRUE(program.WaitForError("COM4 (" + device.toUtf8() + " = " + second + ") device back"))
      << program.Err().toStdString();
  EXPECT_TRUE(program.WaitForError("COM4 (" + device.toUtf8() + " = " + second + ") adapter connected"))
      << program.Err().toStdString();
  ASSERT_TRUE(program.Terminate());
  EXPECT_EQ(program.ExitCode(), 0) << program.Err().toStdString();
}

// Two instances, each in its own folder, given the same remote port: the
// second says the port is busy, keeps running and tries again.
TEST_F(EndToEnd, ASecondInstanceOnTheSameRemotePortSaysThePortIsBusy) {
  QTemporaryDir otherDir;
  ASSERT_TRUE(otherDir.isValid());
  for (QTemporaryDir* dir : {&dir_, &otherDir})
    ASSERT_TRUE(WriteAll(dir->filePath(QStringLiteral("relf.ini")), Settings("relays.dat", port_, true)));
  Program first(dir_, {});
  ASSERT_TRUE(first.WaitUntil([&] { return Listening(port_); }, kStartMs)) << first.Err().toStdString();
  Program second(otherDir, {});
  EXPECT_TRUE(second.WaitForError("quibrano.remote remote server cannot listen on port " +
                                  QByteArray::number(port_) +
                                  ": the port is busy (another program, or another instance, listens on it); "
                                  "trying again every 5 s"))
      << second.Err().toStdString();
  EXPECT_TRUE(second.Running());
  ASSERT_TRUE(second.Terminate());
  ASSERT_TRUE(first.Terminate());
}

// The listening socket's local address, from /proc/net/tcp and tcp6
// ("0100007F" for 127.0.0.1, 32 zeros for every interface); empty when
// nothing listens on port.
QByteArray ListeningAddress(quint16 port) {
  const QByteArray suffix = ":" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    for (const QByteArray& line : ReadAll(QString::fromLatin1(table)).split('\n')) {
      const QList<QByteArray> f = line.simplified().split(' ');
      if (f.size() > 3 && f[1].endsWith(suffix) && f[3] == "0A") return f[1].chopped(suffix.size());
    }
  }
  return {};
}

// [remote] listen: localhost and a value that is no address bind loopback
// only (the latter named with its line); no key keeps every interface.
TEST_F(EndToEnd, TheListenAddressIsHonouredAndFailsClosed) {
  struct Case {
    const char* conf;
    QByteArray bound;  // as ListeningAddress gives it
    QByteArray warning;
  };
  const QByteArray everyInterface = QByteArray(32, '0');
  const Case cases[] = {
      {"[remote]\nlisten=localhost\n", "0100007F", {}},
      {"[remote]\nlisten = 127.0.0.1 # local only\n", "0100007F",
       "quibrano.conf:2: listen=127.0.0.1 # local only is not an IPv4 or IPv6 address; loopback (127.0.0.1) used"},
      {"[remote]\n# no listen key\n", everyInterface, {}},
  };
  ASSERT_TRUE(WriteAll(Path("relf.ini"), Settings("relays.dat", port_, true)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    ASSERT_TRUE(WriteAll(Path("quibrano.conf"), c.conf));
    Program program(dir_, {});
    ASSERT_TRUE(program.WaitUntil([&] { return Listening(port_); }, kStartMs)) << program.Err().toStdString();
    QByteArray bound = ListeningAddress(port_);
    if (bound == "00000000") bound = everyInterface;  // a machine without IPv6
    EXPECT_EQ(bound.toStdString(), c.bound.toStdString());
    QTcpSocket other;
    other.connectToHost(QHostAddress(QStringLiteral("127.0.0.2")), port_);
    EXPECT_EQ(other.waitForConnected(2000), c.bound == everyInterface) << "127.0.0.2";
    other.abort();
    if (c.warning.isEmpty()) {
      EXPECT_FALSE(program.Err().contains("listen=")) << program.Err().toStdString();
    } else {
      EXPECT_TRUE(program.WaitForError("quibrano.files " + c.warning, 0)) << program.Err().toStdString();
    }
    ASSERT_TRUE(program.Terminate());
  }
}

// A program running from an hour ago to an hour from now, every day, on
// relay 4: with catch_up_at_start the relay goes on in the start-up, the
// journal naming the program; without it nothing switches relay 4.
TEST_F(EndToEnd, CatchUpAtStartSetsAProgramsRelayOnlyWhenAsked) {
  const int nowSecond = QTime::currentTime().msecsSinceStartOfDay() / 1000;
  const auto timeOf = [](int s) {
    s = ((s % 86400) + 86400) % 86400;
    return EncodeTime(s / 3600, s / 60 % 60, s % 60);
  };
  Store store;
  store.PortNumber = 1;
  store.Modes(3) = Timer;
  store.ProgramDay(3, 0) = 10;  // every day
  store.ProgramStart(3, 0) = timeOf(nowSecond - 3600);
  store.ProgramEnd(3, 0) = timeOf(nowSecond + 3600);
  store.ConfigName = Path("relays.dat").toStdString();
  ASSERT_FALSE(SaveConfig(store).has_value());
  ASSERT_TRUE(WriteAll(Path("relf.ini"), Settings("relays.dat", port_, false)));

  for (const bool asked : {true, false}) {
    SCOPED_TRACE(asked ? "catch_up_at_start=true" : "default");
    ASSERT_TRUE(WriteAll(Path("quibrano.conf"), asked ? "[timers]\ncatch_up_at_start=true\n" : "# defaults\n"));
    Program program(dir_, {});
    ASSERT_TRUE(program.WaitForStarted()) << program.Err().toStdString();
    const QByteArray on = "quibrano.switch relay 4 \" R4 \" on (timer program 1 (Mo-So, ";
    if (asked) {
      EXPECT_TRUE(program.WaitUntil([&] { return program.Err().contains(on); }, 5000)) << program.Err().toStdString();
    } else {
      QTest::qWait(1500);
      EXPECT_FALSE(program.Err().contains("quibrano.switch relay 4 ")) << program.Err().toStdString();
    }
    ASSERT_TRUE(program.Terminate());
  }
}

// A process held while a program's end passes (SIGSTOP, a suspended
// machine) switches the relay off as soon as it goes on, with the journal
// saying so. Relays 1 to 5 run every day from an hour ago to 8, 16 ... 40 s
// after the configuration was written; catch_up_at_start turns them on at
// start. The process is stopped before the first end still 4 s ahead and
// continued after it.
TEST_F(EndToEnd, AProgramEndPassedWhileTheProcessWasHeldSwitchesOffWhenItGoesOn) {
  auto board = StartBoard(QStringLiteral("com1"));
  const QTime written = QTime::currentTime();
  const int nowSecond = written.msecsSinceStartOfDay() / 1000;
  const auto timeOf = [](int s) {
    s = ((s % 86400) + 86400) % 86400;
    return EncodeTime(s / 3600, s / 60 % 60, s % 60);
  };
  Store store;
  store.PortNumber = 1;
  for (int r = 0; r < 5; ++r) {
    store.Modes(r) = Timer;
    store.ProgramDay(r, 0) = 10;  // every day
    store.ProgramStart(r, 0) = timeOf(nowSecond - 3600);
    store.ProgramEnd(r, 0) = timeOf(nowSecond + 8 * (r + 1));
  }
  store.ConfigName = Path("relays.dat").toStdString();
  ASSERT_FALSE(SaveConfig(store).has_value());
  ASSERT_TRUE(WriteAll(Path("relf.ini"), Settings("relays.dat", port_, false)));
  ASSERT_TRUE(WriteAll(Path("quibrano.conf"), "[timers]\ncatch_up_at_start=true\n"));

  Program program(dir_, {{QStringLiteral("QUIBRANO_COM1"), Path("com1")}});
  ASSERT_TRUE(program.WaitUntil([&] { return board->LastRelayByte() > 0 && program.Err().contains(" adapter connected\n"); },
                                kStartMs))
      << program.Err().toStdString();
  // The first relay still on whose end is at least 4 s away: the hold is
  // then long enough for the journal to call it one.
  const int upMs = written.msecsTo(QTime::currentTime());
  int relay = -1;
  for (int r = 0; r < 5 && relay < 0; ++r)
    if ((board->LastRelayByte() >> r & 1) && 8000 * (r + 1) - upMs >= 4000) relay = r;
  if (relay < 0) GTEST_SKIP() << "the start-up took " << upMs << " ms, past every program's end";
  const int endMs = 8000 * (relay + 1) - (written.msecsSinceStartOfDay() % 1000);

  ASSERT_EQ(kill(program.Pid(), SIGSTOP), 0);
  QTest::qWait(endMs - written.msecsTo(QTime::currentTime()) + 1500);
  ASSERT_TRUE(board->LastRelayByte() >> relay & 1) << "a stopped process switched nothing";
  const QByteArray before = program.Err();
  ASSERT_EQ(kill(program.Pid(), SIGCONT), 0);

  EXPECT_TRUE(program.WaitUntil([&] { return (board->LastRelayByte() >> relay & 1) == 0; }, 10000))
      << "relay " << relay + 1 << " stayed on after the process went on";
  const QByteArray off = "quibrano.switch relay " + QByteArray::number(relay + 1) + " \" R" +
                         QByteArray::number(relay + 1) + " \" off (timer program 1 (Mo-So, ";
  EXPECT_TRUE(program.WaitUntil(
      [&] {
        const QByteArray after = program.Err().mid(before.size());
        const qsizetype at = after.indexOf(off);
        return at >= 0 && after.indexOf("), caught up)", at) > at && after.contains("(the process was held)");
      },
      5000))
      << program.Err().mid(before.size()).toStdString();
}

// [relays] restore=true: the program killed outright (no save, no shutdown)
// and started again on a board that lost power brings the Toggle relays
// back, with the cause "restored", and the first relay byte the board gets
// is already the restored one; relay 4 (Timer mode) is not kept. Off, the
// default: every relay starts off, and the state file of the earlier run
// goes.
TEST_F(EndToEnd, ToggleRelaysComeBackAfterAKillOnlyWhenAsked) {
  Store store;
  store.PortNumber = 1;
  store.Modes(3) = Timer;  // no program: only the remote number sets it
  store.ConfigName = Path("relays.dat").toStdString();
  ASSERT_FALSE(SaveConfig(store).has_value());
  ASSERT_TRUE(WriteAll(Path("relf.ini"), Settings("relays.dat", port_, true)));
  const QString stateFile = Path("quibrano-relays.state");

  for (const bool asked : {true, false}) {
    SCOPED_TRACE(asked ? "restore=true" : "default");
    ASSERT_TRUE(WriteAll(Path("quibrano.conf"), asked ? "[relays]\nrestore=true\n" : "# defaults\n"));
    {
      auto board = StartBoard(QStringLiteral("com1"));
      Program program(dir_, {{QStringLiteral("QUIBRANO_COM1"), Path("com1")}});
      ASSERT_TRUE(program.WaitUntil([&] { return Listening(port_); }, kStartMs)) << program.Err().toStdString();
      QTcpSocket client;
      client.connectToHost(QHostAddress::LocalHost, port_);
      ASSERT_TRUE(client.waitForConnected(5000));
      ASSERT_TRUE(client.waitForReadyRead(10000));
      EXPECT_EQ(client.readAll(), "connect");
      client.write("Pass:secret");
      ASSERT_TRUE(client.waitForReadyRead(10000));
      EXPECT_EQ(client.readAll(), "legal");
      client.write("13");  // relays 1, 3 and 4
      client.flush();
      ASSERT_TRUE(program.WaitUntil([&] { return board->LastRelayByte() == 13; }, 10000));
      if (asked) {
        EXPECT_TRUE(program.WaitUntil([&] { return ReadAll(stateFile) == "101-00\n"; }, 5000))
            << ReadAll(stateFile).toStdString();
      } else {
        QTest::qWait(500);
        EXPECT_FALSE(QFileInfo::exists(stateFile)) << "nothing is kept unless asked";
      }
      ASSERT_EQ(kill(program.Pid(), SIGKILL), 0);
      ASSERT_TRUE(program.Ended());
    }

    auto board = StartBoard(QStringLiteral("com1"));
    Program again(dir_, {{QStringLiteral("QUIBRANO_COM1"), Path("com1")}});
    const auto relayBytes = [&] {
      std::vector<int> bytes;
      for (const ReceivedByte& b : board->Received())
        if (b.value < 64) bytes.push_back(b.value);
      return bytes;
    };
    ASSERT_TRUE(again.WaitUntil([&] { return relayBytes().size() >= 2; }, kStartMs)) << again.Err().toStdString();
    EXPECT_EQ(relayBytes().front(), asked ? 5 : 0) << "no relay flickers at the start";
    const QByteArray restored = "quibrano.switch relay 1 \" R1 \" on (restored)";
    if (asked) {
      EXPECT_TRUE(again.WaitUntil([&] { return again.Err().contains(restored); }, 5000)) << again.Err().toStdString();
      EXPECT_TRUE(again.Err().contains("quibrano.switch relay 3 \" R3 \" on (restored)")) << again.Err().toStdString();
      EXPECT_FALSE(again.Err().contains("relay 4 \" R4 \" on")) << again.Err().toStdString();
    } else {
      EXPECT_FALSE(again.Err().contains("(restored)")) << again.Err().toStdString();
      EXPECT_FALSE(QFileInfo::exists(stateFile)) << "the earlier run's state goes";
    }
    ASSERT_TRUE(again.Terminate());
  }
}

// The journal file is there by default with the lines; file= empty: none.
TEST_F(EndToEnd, TheJournalFileFollowsTheSetting) {
  for (const bool off : {false, true}) {
    SCOPED_TRACE(off ? "file=" : "default");
    QFile::remove(Path("quibrano-journal.log"));
    ASSERT_TRUE(WriteAll(Path("quibrano.conf"), off ? "[journal]\nfile=\n" : "# defaults\n"));
    Program program(dir_, {});
    ASSERT_TRUE(program.WaitForStarted());
    ASSERT_TRUE(program.Terminate());
    const QByteArray journal = ReadAll(Path("quibrano-journal.log"));
    EXPECT_EQ(QFileInfo::exists(Path("quibrano-journal.log")), !off);
    if (!off) {
      EXPECT_TRUE(journal.contains(" quibrano.link ")) << journal.toStdString();
      EXPECT_TRUE(journal.contains(" quibrano.files ")) << journal.toStdString();
    }
  }
}

// --- A remote port that cannot be opened, without a window -------------------------------

// Nobody can tick the box again headless. A text that is no port can never
// open: the reason goes to standard error and Remote is saved off. A port
// that another program holds may come free: it is tried every five seconds,
// and Remote stays on in the settings.
struct HeadlessPortCase {
  const char* name;
  QByteArray portText;  // empty: the test's port, held by the test
  QByteArray reason;
};
void PrintTo(const HeadlessPortCase& c, std::ostream* os) { *os << c.name; }

class HeadlessPort : public EndToEnd, public ::testing::WithParamInterface<HeadlessPortCase> {};

TEST_P(HeadlessPort, NoPortIsSavedOffAPortThatMayComeFreeIsTriedAgain) {
  const HeadlessPortCase& c = GetParam();
  const bool held = c.portText.isEmpty();
  QTcpServer holder;
  if (held) {
    ASSERT_TRUE(holder.listen(QHostAddress::Any, port_));
  }
  const QByteArray portText = held ? QByteArray::number(port_) : c.portText;
  ASSERT_TRUE(WriteAll(Path("relf.ini"), Settings("relays.dat", portText, true)));

  Program program(dir_, {});
  const QByteArray reason = held ? "quibrano.remote remote server cannot listen on port " + portText + ": " + c.reason
                                 : "quibrano.remote remote server cannot listen: " + c.reason;
  ASSERT_TRUE(program.WaitUntil([&] { return program.Err().contains(reason); }, kStartMs)) << program.Err().toStdString();
  if (held) {
    EXPECT_TRUE(program.Err().contains("; trying again every 5 s\n")) << program.Err().toStdString();
    holder.close();
    EXPECT_TRUE(program.WaitUntil([&] { return ListensOn(port_); }, 15000)) << "never tried again";
  } else {
    EXPECT_TRUE(program.Err().contains(reason + "; Remote is switched off\n")) << program.Err().toStdString();
  }
  ASSERT_TRUE(program.Terminate());
  EXPECT_EQ(program.ExitCode(), 0) << program.Err().toStdString();
  EXPECT_EQ(ReadAll(Path("relf.ini")), Settings("relays.dat", portText, held));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HeadlessPort,
    ::testing::Values(HeadlessPortCase{"Letters", "abc", "\"abc\" is not a port from 1 to 65535"},
                      HeadlessPortCase{"Zero", "0", "\"0\" is not a port from 1 to 65535"},
                      HeadlessPortCase{"TooLarge", "70000", "\"70000\" is not a port from 1 to 65535"},
                      HeadlessPortCase{"HeldByAnother", "", "the port is busy (another program, or another instance, listens on it)"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The Remote box in the real window -------------------------------------------------

// Remote ticked off with a client connected: the client is refused at its next
// message, the server serves it until it leaves and then stops listening on
// the next second tick; the settings keep Remote off.
TEST_F(EndToEnd, TheDropClosesTheServerOnceItsClientHasLeft) {
  OwnDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  ASSERT_TRUE(WriteAll(Path("relf.ini"), Settings("relays.dat", port_, true)));
  // Without strict string checks: the keyboard library of the window system
  // hands strndup names that end at their length, which is allowed.
  Program program(dir_, {{QStringLiteral("DISPLAY"), display.Name()},
                         {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=1:abort_on_error=0")}});
  ASSERT_TRUE(program.WaitUntil([&] { return ListensOn(port_); }, kStartMs)) << program.Err().toStdString();

  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, port_);
  ASSERT_TRUE(client.waitForConnected(5000));
  ASSERT_TRUE(client.waitForReadyRead(10000));
  EXPECT_EQ(client.readAll(), "connect");

  const QString window = display.FindWindow(QStringLiteral("^Quibrano"), kStartMs);
  ASSERT_FALSE(window.isEmpty()) << "the main window never showed";
  // The Remote box: Panel1 lies at (8, 24), the box at (192, 280) in it.
  display.Click(window, 8 + 192 + 12, 24 + 280 + 8);

  client.write("repeat");
  ASSERT_TRUE(client.waitForReadyRead(10000));
  EXPECT_EQ(client.readAll(), "nolegal") << "the click did not start the drop";
  EXPECT_TRUE(program.WaitUntil(
      [&] {
        return program.Err().contains(
            "quibrano.remote Remote switched off: the server stays open until its connected client has left\n");
      },
      5000))
      << program.Err().toStdString();
  QTest::qWait(1500);
  EXPECT_TRUE(ListensOn(port_)) << "the drop serves its client until it leaves";

  client.disconnectFromHost();
  EXPECT_TRUE(program.WaitUntil([&] { return !ListensOn(port_); }, 10000))
      << "the server still listens after the drop";

  ASSERT_TRUE(program.Terminate());
  EXPECT_EQ(program.ExitCode(), 0) << program.Err().toStdString();
  EXPECT_TRUE(ReadAll(Path("relf.ini")).endsWith("\r\n0\r\n")) << ReadAll(Path("relf.ini")).toStdString();
}

// --- A stop signal to the real window ------------------------------------------------

// The number of colours inside rect: a painted window has many, the empty
// screen of the display two at most.
int ColoursIn(const QImage& screen, const QRect& rect) {
  std::set<QRgb> colours;
  const QRect inside = rect.intersected(screen.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) colours.insert(screen.pixel(x, y));
  return static_cast<int>(colours.size());
}

// The window as a user has it on a display (not the offscreen platform the
// program takes for headless): the main window is mapped and painted, and a
// stop signal closes it as the close box would, saving both files.
TEST_F(EndToEnd, AStopSignalClosesTheRealWindowAndSaves) {
  OwnDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  const QByteArray settings = Settings("relays.dat", port_, true);
  ASSERT_TRUE(WriteAll(Path("relf.ini"), settings));
  Program program(dir_, {{QStringLiteral("DISPLAY"), display.Name()},
                         {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=1:abort_on_error=0")}});
  ASSERT_TRUE(program.WaitUntil([&] { return Listening(port_); }, kStartMs)) << program.Err().toStdString();
  const QString window = display.FindWindow(QStringLiteral("^Quibrano V"), kStartMs);
  ASSERT_FALSE(window.isEmpty()) << "the main window was never mapped";
  // Its first paint comes when it comes on a busy machine.
  QImage screen;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        screen = display.Grab(QStringLiteral("xvfb_main_window.png"));
        return !screen.isNull() && ColoursIn(screen, display.Geometry(window)) > 8;
      },
      kStartMs))
      << "the window is not painted";

  ASSERT_TRUE(program.Terminate());
  EXPECT_EQ(program.ExitCode(), 0) << program.Err().toStdString();
  EXPECT_FALSE(program.Err().contains("no display")) << program.Err().toStdString();
  EXPECT_EQ(ReadAll(Path("relays.dat")).count("\r\n"), 314);
  EXPECT_EQ(ReadAll(Path("relf.ini")), settings);
}

// The same stop when the user the program runs as may not write its files
// (root left them there): the error on standard error, the old files as
// they were, exit status 1, and no box waits for anybody.
TEST_F(EndToEnd, AStopSignalWhoseSaveFailsInTheRealWindowEndsWithStatusOne) {
  OwnDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  const QByteArray settings = Settings("relays.dat", port_, true);
  const QByteArray config = ConfigBytes(dir_, 1);
  ASSERT_TRUE(WriteAll(Path("relf.ini"), settings));
  ASSERT_TRUE(WriteAll(Path("relays.dat"), config));
  // The folder is nobody's (journal, lock), the two files stay root's.
  ASSERT_EQ(chown(QFile::encodeName(dir_.path()).constData(), testsupport::kNobody, testsupport::kNobody), 0);
  for (const char* file : {"relf.ini", "relays.dat"})
    ASSERT_EQ(chmod(QFile::encodeName(Path(file)).constData(), 0644), 0);

  Program program(dir_,
                  {{QStringLiteral("DISPLAY"), display.Name()},
                   {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=1:abort_on_error=0")}},
                  /*asNobody=*/true);
  ASSERT_TRUE(program.WaitUntil([&] { return Listening(port_); }, kStartMs)) << program.Err().toStdString();
  ASSERT_FALSE(display.FindWindow(QStringLiteral("^Quibrano V"), kStartMs).isEmpty())
      << "the main window was never mapped: " << program.Err().toStdString();

  ASSERT_TRUE(program.Terminate()) << "a stop must end the program";
  EXPECT_EQ(program.ExitCode(), 1) << program.Err().toStdString();
  EXPECT_TRUE(program.WaitForError("E/A-Fehler 105.", 0)) << program.Err().toStdString();
  EXPECT_FALSE(program.Err().contains("no display")) << program.Err().toStdString();
  EXPECT_EQ(ReadAll(Path("relf.ini")), settings);
  EXPECT_EQ(ReadAll(Path("relays.dat")), config);
}

// A window started beside a running (headless) instance: the box names the
// folder and the running one; OK ends it with status 3, nothing written.
TEST_F(EndToEnd, ASecondInstanceInTheRealWindowShowsWhyAndEndsWithStatusThree) {
  OwnDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  ASSERT_TRUE(WriteAll(Path("relf.ini"), Settings("relays.dat", port_, true)));
  Program first(dir_, {});
  ASSERT_TRUE(first.WaitUntil([&] { return Listening(port_); }, kStartMs)) << first.Err().toStdString();
  std::map<QString, QByteArray> before = FolderFiles(dir_.path());

  Program second(dir_, {{QStringLiteral("DISPLAY"), display.Name()},
                        {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=1:abort_on_error=0")}});
  const QString box = display.FindWindow(QStringLiteral("^Quibrano$"), kStartMs);
  ASSERT_FALSE(box.isEmpty()) << "no box: " << second.Err().toStdString();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        const QImage screen = display.Grab(QStringLiteral("xvfb_second_instance.png"));
        return !screen.isNull() && ColoursIn(screen, display.Geometry(box)) > 8;
      },
      kStartMs))
      << "the box is not painted";
  EXPECT_TRUE(second.Running()) << "the box must wait for its OK";

  display.Key(box, QStringLiteral("Return"));
  ASSERT_TRUE(second.Ended(20000)) << "OK did not end it";
  EXPECT_EQ(second.ExitCode(), 3) << second.Err().toStdString();
  EXPECT_TRUE(second.Err().contains("another quibrano (process " + QByteArray::number(first.Pid()) + ") already runs in "))
      << second.Err().toStdString();
  std::map<QString, QByteArray> after = FolderFiles(dir_.path());
  const QString journal = QStringLiteral("quibrano-journal.log");
  EXPECT_EQ(after[journal].count(" started in "), 1) << after[journal].toStdString();
  before.erase(journal);
  after.erase(journal);
  EXPECT_EQ(after, before);
  EXPECT_TRUE(first.Running());
}

}  // namespace
}  // namespace quibrano

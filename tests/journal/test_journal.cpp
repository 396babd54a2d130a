// The journal: what each event's line says (through the message handler into
// the file and standard error, with a fixed clock), rotation at the size
// bound, a reader that never reads, and a journal file that cannot grow.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "clock.h"
#include "datetime.h"
#include "filesizelimit.h"
#include "journal.h"
#include "journaltext.h"
#include "nonblockingwriter.h"

namespace quibrano {
namespace {

using testsupport::FileSizeLimit;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Everything the reader end holds now, without waiting.
std::string Drain(int fd) {
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The program's clock stands at Sunday 29 March 2026, 02:14:05.250 while a
// test runs.
class FixedClock {
 public:
  FixedClock() {
    clock_.Set({DaysFromCivil({2026, 3, 29}), ((2 * 60 + 14) * 60 + 5) * 1000 + 250});
    SetClock(&clock_);
  }
  ~FixedClock() { SetClock(nullptr); }

 private:
  FakeClock clock_;
};

RelayCause Cause(CauseKind kind, int index = 0, std::string detail = {}, bool caughtUp = false) {
  return {kind, index, std::move(detail), caughtUp};
}

constexpr const char* kStamp = "2026-03-29 02:14:05.250 ";

struct EventCase {
  std::function<void()> log;
  std::string line;  // after the time stamp
};

// Every cause, and the other kinds of line, through Qt's logging into the
// file and onto standard error.
TEST(JournalHandler, EachEventBecomesOneLineInTheFileAndOnStandardError) {
  FixedClock clock;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  SetNonBlocking(err[0]);
  const std::string path = dir.filePath("quibrano-journal.log").toStdString();

  auto relay = [](int r, bool on, RelayCause cause, const char* caption) {
    return [=] { JournalEvent(lcSwitch(), RelayChangeText({r, on, cause}, caption)); };
  };
  const std::vector<EventCase> cases = {
      {relay(0, true, Cause(CauseKind::TButton), "Licht"), R"(quibrano.switch relay 1 "Licht" on (T button))"},
      {relay(2, true, Cause(CauseKind::TimerProgram, 2, "Mo-Fr, 07:00:00-22:00:00"), "Pumpe"),
       R"(quibrano.switch relay 3 "Pumpe" on (timer program 2 (Mo-Fr, 07:00:00-22:00:00)))"},
      {relay(2, false, Cause(CauseKind::TimerProgram, 6, "So, 01:00:00-02:00:00", true), "Pumpe"),
       R"(quibrano.switch relay 3 "Pumpe" off (timer program 6 (So, 01:00:00-02:00:00), caught up))"},
      {relay(3, true, Cause(CauseKind::InputLogic, 0, "IF  K1 AND K2"), "Alarm"),
       R"(quibrano.switch relay 4 "Alarm" on (input logic (IF  K1 AND K2)))"},
      {relay(4, false, Cause(CauseKind::SecondsTimer), "Lüfter"), R"(quibrano.switch relay 5 "Lüfter" off (seconds timer))"},
      {relay(5, true, Cause(CauseKind::RandomWindow, 3), "Flur"), R"(quibrano.switch relay 6 "Flur" on (random window 3))"},
      {relay(1, true, Cause(CauseKind::ClockPulse), "Uhr"), R"(quibrano.switch relay 2 "Uhr" on (clock pulse))"},
      {relay(0, false, Cause(CauseKind::Remote, 0, "192.0.2.7:50123"), "Licht"),
       R"(quibrano.switch relay 1 "Licht" off (remote 192.0.2.7:50123))"},
      {relay(0, true, Cause(CauseKind::Mqtt), "Licht"), R"(quibrano.switch relay 1 "Licht" on (MQTT))"},
      {relay(5, false, Cause(CauseKind::Reset), "Flur"), R"(quibrano.switch relay 6 "Flur" off (RESET))"},
      {relay(5, true, Cause(CauseKind::Load), "Flur"), R"(quibrano.switch relay 6 "Flur" on (load))"},
      // A caption from a Latin-1 file, one with a quote in it.
      {relay(1, true, Cause(CauseKind::TButton), "T\xfcr"), R"(quibrano.switch relay 2 "Tür" on (T button))"},
      {relay(1, true, Cause(CauseKind::TButton), R"(Say "hi")"), R"(quibrano.switch relay 2 "Say \"hi\"" on (T button))"},
      {[] { JournalEvent(lcSwitch(), InputChangeText(0, "Tür", true)); }, R"(quibrano.switch K1 "Tür" closed)"},
      {[] { JournalEvent(lcRemote(), RemoteLoginFailedText("192.0.2.7:50123")); },
       "quibrano.remote 192.0.2.7:50123 login failed"},
      {[] { JournalProblem(lcLink(), LinkOpenFailedText("COM1", "/dev/ttyUSB0", "busy")); },
       "quibrano.link COM1 (/dev/ttyUSB0) not opened: busy"},
      {[] { JournalProblem(lcFiles(), FileText(FileKind::Configuration, "quibrano.dat", FileAction::SaveFailed,
                                               "E/A-Fehler 105")); },
       "quibrano.files configuration quibrano.dat not saved: E/A-Fehler 105"},
      // Qt's own messages keep their category; a line end cannot start a
      // line of its own.
      {[] { qWarning("plain %d", 7); }, "default plain 7"},
      {[] { qCWarning(lcMqtt, "broker said\nrelay 1 \"x\" on (T button)"); },
       R"(quibrano.mqtt broker said\nrelay 1 "x" on (T button))"},
  };

  std::string expected;
  {
    JournalOptions options;
    options.file = path;
    options.errorFd = err[1];
    Journal journal(options);
    journal.Install();
    for (const EventCase& c : cases) c.log();
    journal.Uninstall();
    for (const EventCase& c : cases) expected += kStamp + c.line + "\n";
    EXPECT_EQ(journal.FileDropped(), 0u);
    EXPECT_EQ(journal.ErrorDropped(), 0u);
  }
  EXPECT_EQ(ReadFile(path), expected);
  EXPECT_EQ(Drain(err[0]), expected);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  close(err[0]);
  close(err[1]);
}

TEST(JournalText, ExactWording) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {InputChangeText(1, "Fenster", false), R"(K2 "Fenster" open)"},
      // A caption that only repeats the input's name, or none, is not said.
      {InputChangeText(0, "K1", true), "K1 closed"},
      {InputChangeText(1, " k2 ", false), "K2 open"},
      {InputChangeText(0, "", false), "K1 open"},
      {InputChangeText(0, "K2", false), R"(K1 "K2" open)"},
      {RelaysAtStartText(0b100101, {"Pumpe", " R2 ", "", "R4", "K\xfc" "che", "R6"}),
       R"(relays 1 "Pumpe" on, 2 " R2 " off, 3 "" on, 4 "R4" off, 5 "Küche" off, 6 "R6" on (start))"},
      {ClockJumpText(3 * 3600 + 12 * 60 + 5),
       "local time jumped ahead 3 h 12 min 5 s; the instants in between are not replayed"},
      {ClockJumpText(-45), "local time went back 45 s; the instants in between are not evaluated again"},
      {RemoteListeningText("127.0.0.1", 26535), "listening on 127.0.0.1:26535"},
      {RemoteOpenFailedText("26535", "address in use"), "port 26535 not opened: address in use"},
      {RemoteClosedText(), "server closed"},
      {RemoteConnectedText("192.0.2.7:50123"), "192.0.2.7:50123 connected"},
      {RemoteDisconnectedText("192.0.2.7:50123"), "192.0.2.7:50123 disconnected"},
      {RemoteLoginOkText("192.0.2.7:50123"), "192.0.2.7:50123 login ok"},
      {RemoteLockedOutText("192.0.2.7", 60, 5), "192.0.2.7 locked out for 60 s after 5 failed logins"},
      {RemoteRefusedText("192.0.2.7:50123", "16 connections from this address"),
       "192.0.2.7:50123 refused: 16 connections from this address"},
      {LinkOpenedText("COM1", "/dev/ttyS0"), "COM1 (/dev/ttyS0) opened"},
      {LinkClosedText("COM1", "/dev/ttyS0"), "COM1 (/dev/ttyS0) closed"},
      {AdapterConnectedText("COM1"), "COM1 adapter connected"},
      {AdapterNotConnectedText("COM1"), "COM1 adapter not connected"},
      {AdapterLostText("COM1", "/dev/ttyUSB0", "hang-up"), "COM1 (/dev/ttyUSB0) adapter lost: hang-up"},
      {DeviceBackText("COM1", "/dev/ttyUSB0"), "COM1 (/dev/ttyUSB0) device back"},
      {FileText(FileKind::Configuration, "quibrano.dat", FileAction::Loaded), "configuration quibrano.dat loaded"},
      {FileText(FileKind::Settings, "relf.ini", FileAction::Saved), "settings relf.ini saved"},
      {FileText(FileKind::Configuration, "a.dat", FileAction::LoadFailed, "line 12: not a number"),
       "configuration a.dat not loaded: line 12: not a number"},
      {StartedText("4.1", "/srv/q"), "quibrano 4.1 started in /srv/q"},
      {ErrorDroppedText(1), "1 line dropped (standard error not read in time)"},
      {FileDroppedText(3, "No space left on device"),
       "3 lines dropped (journal file not writable: No space left on device)"},
      {JournalLine({DaysFromCivil({999, 1, 2}), 86'399'999}, "quibrano.link", "a\x01\tb\r"),
       "0999-01-02 23:59:59.999 quibrano.link a\\x01\\tb\\r\n"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(text, expected);
}

// A bidirectional control in a caption would turn the rest of its line
// around wherever the line is shown (`(web 127.0.0.1)` backwards): each is
// written as its code point; characters next to them in the table stay.
TEST(JournalText, BidirectionalControlsAreWrittenAsCodePoints) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\u202E", "\\u202E"},  // right-to-left override
      {"\u202A\u202B\u202C\u202D", "\\u202A\\u202B\\u202C\\u202D"},
      {"\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069"},
      {"\u200E\u200F\u061C", "\\u200E\\u200F\\u061C"},
      {"\u2030\u2065\u202F\u200D\u061B", "\u2030\u2065\u202F\u200D\u061B"},  // neighbours, not controls
  };
  for (const auto& [control, written] : cases) {
    const std::string message = "relay 1 " + QuotedCaption("ab" + control + "cd") + " on (web 127.0.0.1)";
    EXPECT_EQ(JournalLine({}, "quibrano.switch", message).substr(24),
              "quibrano.switch relay 1 \"ab" + written + "cd\" on (web 127.0.0.1)\n");
  }
}

TEST(JournalText, LongMessageIsCutToStayWithinOnePipeWrite) {
  const std::string line = JournalLine({}, "quibrano.files", std::string(10000, 'x'));
  EXPECT_LE(line.size(), static_cast<size_t>(PIPE_BUF));
  EXPECT_EQ(line.substr(line.size() - 7), " [cut]\n");
}

// A line of exactly 100 bytes with its number in it.
std::string Numbered(int i) {
  std::string text = "line " + std::to_string(1000 + i);
  return text + std::string(100 - 24 - 16 - 1 - text.size(), '.');
}

TEST(JournalFileRotation, ThreeFilesWithinTheBoundTheOldestDropped) {
  FixedClock clock;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = dir.filePath("j.log").toStdString();
  JournalOptions options;
  options.file = path;
  options.maxKib = 1;  // ten 100-byte lines a file
  options.errorFd = -1;
  Journal journal(options);
  for (int i = 1; i <= 40; ++i) journal.Write("quibrano.switch", Numbered(i));
  ASSERT_EQ(std::string(kStamp).size() + std::string("quibrano.switch ").size() + Numbered(1).size() + 1, 100u);

  auto numbersIn = [](const std::string& file) {
    std::vector<int> numbers;
    for (const std::string& line : Lines(ReadFile(file))) numbers.push_back(std::stoi(line.substr(45, 4)) - 1000);
    return numbers;
  };
  auto range = [](int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
  };
  EXPECT_EQ(numbersIn(path + ".2"), range(11, 20));
  EXPECT_EQ(numbersIn(path + ".1"), range(21, 30));
  EXPECT_EQ(numbersIn(path), range(31, 40));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(path + ".3")));
  EXPECT_EQ(journal.FileDropped(), 0u);
}

enum class Reader { Pipe, Socket, Terminal };

struct ReaderCase {
  const char* name;
  Reader reader;
  bool reopen;
  NonBlockingWriter::Method method;
};

class NeverReadTest : public ::testing::TestWithParam<ReaderCase> {};

// The reader takes nothing: every line returns at once, lines beyond the
// queue are counted; once the reader drains, the queue follows by the
// write-ready notifier and the count comes before the next line.
TEST_P(NeverReadTest, DropsAndCountsThenReportsOnceDrained) {
  const ReaderCase& c = GetParam();
  int fds[2];
  if (c.reader == Reader::Socket) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  } else if (c.reader == Reader::Terminal) {
    // A terminal whose output is held (a stopped ssh, Ctrl-S); raw, so the
    // line ends arrive as written.
    termios raw{};
    cfmakeraw(&raw);
    ASSERT_EQ(openpty(&fds[0], &fds[1], nullptr, &raw, nullptr), 0);
  } else {
    ASSERT_EQ(pipe(fds), 0);
  }
  const int reader = fds[0];
  const int out = fds[1];
  SetNonBlocking(reader);
  const int flagsBefore = fcntl(out, F_GETFL);

  NonBlockingWriter::Options options;
  options.reopen = c.reopen;
  NonBlockingWriter writer(out, options);
  EXPECT_EQ(writer.method(), c.method);
  constexpr int kLines = 8000;
  for (int i = 0; i < kLines; ++i) writer.WriteLine("line " + std::to_string(100000 + i) + std::string(88, '.') + "\n");
  // The parent's description is not made non-blocking behind its back.
  EXPECT_EQ(fcntl(out, F_GETFL), flagsBefore);
  EXPECT_GT(writer.Dropped(), 0u);
  EXPECT_LE(writer.Queued(), options.capacity);

  // A terminal hands the written bytes to its reader a moment later (the
  // tty layer buffers them itself), so quiet is a while with nothing to
  // read, not one empty read.
  const auto quietFor = [reader](int ms) {
    pollfd p{reader, POLLIN, 0};
    return poll(&p, 1, ms) == 0;
  };
  std::string got;
  for (int idle = 0, round = 0; idle < 3 && round < 100000; ++round) {
    const std::string part = Drain(reader);
    got += part;
    QCoreApplication::processEvents();
    idle = part.empty() && writer.Queued() == 0 && quietFor(50) ? idle + 1 : 0;
  }
  writer.WriteLine("after\n");
  // It may wait in the queue for room, as the lines before it did; a busy
  // machine gets a generous while for it.
  for (int i = 0; i < 1000 && got.find("after\n") == std::string::npos; ++i) {
    (void)quietFor(50);
    got += Drain(reader);
    QCoreApplication::processEvents();
  }

  const std::vector<std::string> lines = Lines(got);
  ASSERT_GE(lines.size(), 3u);
  const size_t through = lines.size() - 2;
  for (size_t i = 0; i < through; ++i) {
    ASSERT_EQ(lines[i].substr(0, 11), "line " + std::to_string(100000 + i)) << "line " << i;
  }
  EXPECT_EQ(lines[through], std::to_string(kLines - through) + " lines dropped");
  EXPECT_EQ(writer.Dropped(), kLines - through);
  EXPECT_EQ(lines.back(), "after");

  // A reader that is gone costs the lines, not the program (no SIGPIPE).
  close(reader);
  const uint64_t before = writer.Dropped();
  for (int i = 0; i < 3; ++i) writer.WriteLine("into nothing\n");
  QCoreApplication::processEvents();
  EXPECT_EQ(writer.Dropped(), before + 3);
  close(out);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, NeverReadTest,
    ::testing::Values(ReaderCase{"PipeOwnDescription", Reader::Pipe, true, NonBlockingWriter::Method::OwnDescription},
                      ReaderCase{"PipePollFirst", Reader::Pipe, false, NonBlockingWriter::Method::PollFirst},
                      ReaderCase{"Socket", Reader::Socket, true, NonBlockingWriter::Method::Send},
                      ReaderCase{"Terminal", Reader::Terminal, true, NonBlockingWriter::Method::OwnDescription}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

// A journal whose standard error is a pipe the test reads (err[0]), with
// its file at the given name in a fresh folder.
class JournalFileFull : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(pipe(err), 0);
    SetNonBlocking(err[0]);
  }
  void TearDown() override {
    close(err[0]);
    close(err[1]);
  }
  JournalOptions Options(const std::string& path) const {
    JournalOptions options;
    options.file = path;
    options.errorFd = err[1];
    return options;
  }

  FixedClock clock;
  QTemporaryDir dir;
  int err[2] = {-1, -1};
};

TEST_F(JournalFileFull, LinesCountedAsDroppedWholeLinesKeptAndReportedAfterwards) {
  const std::string path = dir.filePath("full.log").toStdString();
  Journal journal(Options(path));
  {
    // 1050 bytes take ten whole 100-byte lines and half of the eleventh.
    FileSizeLimit limit(1050);
    for (int i = 1; i <= 25; ++i) journal.Write("quibrano.switch", Numbered(i));
    EXPECT_EQ(journal.FileDropped(), 15u);
    const std::string full = ReadFile(path);
    EXPECT_EQ(full.size(), 1000u);
    limit.Lift();
  }
  journal.Write("quibrano.switch", Numbered(26));

  const std::vector<std::string> lines = Lines(ReadFile(path));
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[9].substr(24), "quibrano.switch " + Numbered(10));
  EXPECT_EQ(lines[10], std::string(kStamp) + "quibrano.journal 15 lines dropped (journal file not writable: File too large)");
  EXPECT_EQ(lines[11].substr(24), "quibrano.switch " + Numbered(26));

  // Standard error had every line, and the file's trouble once.
  const std::vector<std::string> errLines = Lines(Drain(err[0]));
  ASSERT_EQ(errLines.size(), 27u);
  EXPECT_EQ(errLines[11], std::string(kStamp) + "quibrano.journal journal file " + path +
                              " not writable: File too large; its lines are dropped and counted");
}

// A journal file in a folder that does not exist: every line is counted, the
// trouble said once on standard error, and standard error has every line.
TEST_F(JournalFileFull, UnopenableFileIsSaidOnceAndCounted) {
  const std::string path = dir.filePath("missing/j.log").toStdString();
  Journal journal(Options(path));
  for (int i = 1; i <= 3; ++i) journal.Write("quibrano.files", Numbered(i));
  EXPECT_EQ(journal.FileDropped(), 3u);
  const std::vector<std::string> errLines = Lines(Drain(err[0]));
  ASSERT_EQ(errLines.size(), 4u);
  EXPECT_EQ(errLines[1], std::string(kStamp) + "quibrano.journal journal file " + path +
                             " not writable: No such file or directory; its lines are dropped and counted");
  EXPECT_EQ(errLines[3].substr(24), "quibrano.files " + Numbered(3));
}

// A standard error that was closed at start is never written to, even when
// its number is later given to another file.
TEST(NonBlockingWriterClosed, NumberReusedLaterReceivesNothing) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  constexpr int kNumber = 900;
  ASSERT_EQ(fcntl(kNumber, F_GETFD), -1);
  NonBlockingWriter writer(kNumber);
  const std::string other = dir.filePath("other").toStdString();
  const int opened = open(other.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(dup2(opened, kNumber), kNumber);
  close(opened);
  writer.WriteLine("not for this file\n");
  EXPECT_EQ(writer.Dropped(), 1u);
  close(kNumber);
  EXPECT_EQ(ReadFile(other), "");
}

}  // namespace
}  // namespace quibrano

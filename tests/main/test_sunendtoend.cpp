// Sun times, the spring change and holidays through the whole program: the
// built controller, headless, in a folder of its own, COM1 on a simulated
// board, in Europe/Berlin at a chosen date. The wall clock is moved there by
// libfaketime (Debian's faketime, preloaded into the program only): it adds
// a fixed offset to the real-time clock, so local time runs at its own pace
// from the chosen moment, across midnight and the spring change, while the
// monotonic clock the program's timers and its clock-jump watch use stays
// untouched. Each scenario starts the program some seconds before its first
// instant, then reads the journal and the relay bytes at the board.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "boardsim.h"
#include "configfile.h"
#include "datetime.h"
#include "filebytes.h"
#include "store.h"
#include "sun.h"

namespace quibrano {
namespace {

using testsupport::WriteAll;

const QString kProgram = QStringLiteral(QUIBRANO_BINARY_DIR "/quibrano");
constexpr int kStartMs = 60000;  // a cold start under the sanitizers on a busy machine
constexpr int kLeadS = 15;       // the program starts this long before the first instant
const Place kBerlin{52.52, 13.405};
constexpr uint8_t kPollByte = 0x73;

// The preloadable library of Debian's faketime, wherever the architecture
// puts it.
QString FakeTimeLibrary() {
  for (const QString& dir : QDir(QStringLiteral("/usr/lib")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const QString path = QStringLiteral("/usr/lib/%1/faketime/libfaketimeMT.so.1").arg(dir);
    if (QFileInfo::exists(path)) return path;
  }
  return {};
}

int64_t RealNowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Milliseconds since 1970 UTC of a Berlin wall-clock time (the test runs in
// Europe/Berlin); in the hour the spring change skips, the moment after it.
int64_t LocalMs(CivilDate d, int second) {
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = second / 3600;
  tm.tm_min = second / 60 % 60;
  tm.tm_sec = second % 60;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm)) * 1000;
}

// "2026-12-16 15:24:00.031" at the start of a journal line.
std::optional<int64_t> StampMs(const QByteArray& line) {
  const QDateTime t = QDateTime::fromString(QString::fromLatin1(line.left(23)), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
  if (!t.isValid()) return std::nullopt;
  return t.toMSecsSinceEpoch();
}

std::string LocalText(int64_t ms) {
  return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString();
}

// One switch the scenario expects: relay (1..6) on or off at a local time
// ("hh:mm:ss", or "sunset -00:30" for the day's computed time) of a date,
// the journal line naming its cause.
struct Expected {
  int relay;
  bool on;
  CivilDate date;
  const char* at;
  const char* cause;  // "{time}" stands for the computed hh:mm:ss
};

struct Scenario {
  const char* name;
  std::function<void(Store&)> programs;
  const char* rules;  // the companion file; empty for none
  const char* conf;   // quibrano.conf
  std::vector<Expected> switches;
  int neverOn;        // a relay (1..6) that must stay off to the end; 0 for none
  int watchAfterS;    // how long after the last switch to go on watching
};
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

void EveryDay(Store& store, int r, int start, int end) {
  store.Modes(r - 1) = Timer;
  store.ProgramDay(r - 1, 0) = 10;  // Mo-So
  store.ProgramStart(r - 1, 0) = EncodeTime(start / 3600, start / 60 % 60, start % 60);
  store.ProgramEnd(r - 1, 0) = EncodeTime(end / 3600, end / 60 % 60, end % 60);
}

constexpr int H(int h, int m, int s) { return (h * 60 + m) * 60 + s; }
constexpr const char* kBerlinConf = "[location]\nlatitude = 52.52\nlongitude = 13.405\n";

const Scenario kScenarios[] = {
    {"WinterSunsetRule",
     [](Store& s) { EveryDay(s, 2, H(17, 0, 0), H(23, 0, 0)); },
     "[relay 2 program 1]\nstart = sunset -00:30\n",
     kBerlinConf,
     {{2, true, {2026, 12, 16}, "sunset -00:30", "(timer program 1 (Mo-So, sunset -00:30 = {time}))"}},
     0,
     2},
    {"WinterRuleEndsAtItsStoredTime",
     [](Store& s) { EveryDay(s, 2, H(17, 0, 0), H(23, 0, 0)); },
     "[relay 2 program 1]\nstart = sunset -00:30\n",
     "[location]\nlatitude = 52.52\nlongitude = 13.405\n[timers]\ncatch_up_at_start = true\n",
     {{2, false, {2026, 12, 16}, "23:00:00", "(timer program 1 (Mo-So, 23:00:00))"}},
     0,
     2},
    {"SpringChangeCatchesUpTheSkippedHour",
     [](Store& s) { EveryDay(s, 3, H(2, 30, 0), H(4, 0, 0)); },
     "",
     kBerlinConf,
     // 02:30 does not exist that night: the jump to 03:00 catches it up.
     {{3, true, {2027, 3, 28}, "03:00:00", "(timer program 1 (Mo-So, 02:30:00-04:00:00), caught up)"}},
     0,
     2},
    {"HolidaySwitchesOffAtMidnightAndKeepsOff",
     [](Store& s) {
       EveryDay(s, 2, H(23, 59, 50), H(6, 0, 0));
       EveryDay(s, 3, H(0, 0, 5), H(6, 0, 0));
     },
     "[holidays]\n2026-12-24..2026-12-26 = 2 3\n",
     kBerlinConf,
     {{2, true, {2026, 12, 23}, "23:59:50", "(timer program 1 (Mo-So, 23:59:50-06:00:00))"},
      {2, false, {2026, 12, 24}, "00:00:00", "(holiday)"}},
     3,
     8},
};

class SunEndToEnd : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QFileInfo(kProgram).isExecutable()) << kProgram.toStdString();
    library_ = FakeTimeLibrary();
    ASSERT_FALSE(library_.isEmpty()) << "libfaketime is missing: scripts/install-deps.sh installs faketime";
    ASSERT_TRUE(dir_.isValid());
  }
  void TearDown() override {
    if (program_.state() != QProcess::NotRunning) {
      kill(static_cast<pid_t>(program_.processId()), SIGTERM);
      if (!program_.waitForFinished(20000)) program_.kill();
      program_.waitForFinished(10000);
    }
  }

  QString Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

  // Writes the folder: relf.ini (Remote off), the configuration, its
  // companion and quibrano.conf.
  void WriteFolder(const Scenario& s) {
    Store store;
    store.PortNumber = 1;
    s.programs(store);
    store.ConfigName = Path("sun.dat").toStdString();
    ASSERT_FALSE(SaveConfig(store).has_value());
    ASSERT_TRUE(WriteAll(Path("relf.ini"),
                         "sun.dat\r\nsecret\r\n26535\r\nR1\r\nHof\r\nR3\r\nR4\r\nR5\r\nR6\r\nK1\r\nK2\r\n0\r\n"));
    if (*s.rules != '\0') {
      ASSERT_TRUE(WriteAll(Path("sun.dat.rules"), s.rules));
    }
    ASSERT_TRUE(WriteAll(Path("quibrano.conf"), s.conf));
  }

  // The program with its wall clock at startMs (UTC), the monotonic clock
  // real. Returns the offset it runs with.
  int64_t Start(int64_t startMs) {
    const int64_t offsetS = std::llround(static_cast<double>(startMs - RealNowMs()) / 1000);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("HOME"), dir_.path());
    env.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));
    env.insert(QStringLiteral("QUIBRANO_COM1"), Path("com1"));
    env.insert(QStringLiteral("LD_PRELOAD"), library_);
    env.insert(QStringLiteral("FAKETIME"), QStringLiteral("%1%2").arg(offsetS < 0 ? "" : "+").arg(offsetS));
    env.insert(QStringLiteral("DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
    // The sanitizer's runtime is not first in line with the library preloaded.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    program_.setProcessEnvironment(env);
    program_.setWorkingDirectory(dir_.path());
    program_.start(kProgram, {});
    return offsetS * 1000;
  }

  bool WaitUntil(const std::function<bool()>& done, int ms) {
    QDeadlineTimer deadline(ms);
    while (true) {
      err_ += program_.readAllStandardError();
      program_.readAllStandardOutput();
      if (done()) return true;
      if (deadline.hasExpired() || program_.state() == QProcess::NotRunning) return false;
      program_.waitForReadyRead(50);
    }
  }

  // The journal line of a relay's switch with its cause.
  QByteArray SwitchLine(int relay, const char* caption, bool on, const QByteArray& cause) const {
    const QByteArray text = "quibrano.switch relay " + QByteArray::number(relay) + " \"" + caption + "\" " +
                            (on ? "on " : "off ") + cause + "\n";
    for (const QByteArray& line : err_.split('\n'))
      if ((line + "\n").endsWith(text)) return line;
    return {};
  }

  QTemporaryDir dir_;
  QString library_;
  QProcess program_;
  QByteArray err_;
};

const char* Caption(int relay) {
  static const char* const captions[] = {"R1", "Hof", "R3", "R4", "R5", "R6"};
  return captions[relay - 1];
}

// The relay bytes at the board agree with a switch made at an instant (in
// the program's wall-clock time): the last relay byte before it still has
// the old state, a later one has the new. The 50 ms allow for the board's
// and the program's clocks being read a moment apart. Gives how long after
// the instant the first byte with the new state came.
::testing::AssertionResult ReachedBoardAfter(const BoardSim& board, double boardStartFakeMs, int relay, bool on,
                                             int64_t instantMs, double* delayMs) {
  std::optional<bool> before;
  for (const ReceivedByte& b : board.Received()) {
    if (b.value == kPollByte || b.value > 63) continue;
    const double at = boardStartFakeMs + static_cast<double>(b.ms);
    const bool bit = ((b.value >> (relay - 1)) & 1) != 0;
    if (at < static_cast<double>(instantMs) - 50) {
      before = bit;
      continue;
    }
    if (before == on)
      return ::testing::AssertionFailure() << "relay " << relay << (on ? " on" : " off")
                                           << " reached the board before its instant";
    if (bit == on) {
      *delayMs = at - static_cast<double>(instantMs);
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure() << "relay " << relay << (on ? " on" : " off") << " has not reached the board";
}

TEST_P(SunEndToEnd, SwitchesAtTheDaysInstantAndTheBoardGetsIt) {
  const Scenario& s = GetParam();
  WriteFolder(s);
  if (HasFatalFailure()) return;

  // Every instant, computed as the test's own calendar knows it; the sun's
  // from the engine's calculation (checked against published tables in
  // test_sun).
  std::vector<int64_t> instants;
  std::vector<QByteArray> causes;
  for (const Expected& e : s.switches) {
    const int64_t day = DaysFromCivil(e.date);
    int64_t ms = 0;
    if (std::string(e.at).rfind("sunset", 0) == 0) {
      const auto sunset = SunEventUtcMs(kBerlin, day, SunEvent::Sunset, Twilight::Official);
      ASSERT_TRUE(sunset.has_value());
      ms = *sunset - 30 * 60 * 1000;
    } else {
      const int hh = std::atoi(e.at), mm = std::atoi(e.at + 3), ss = std::atoi(e.at + 6);
      ms = LocalMs(e.date, H(hh, mm, ss));
    }
    instants.push_back(ms);
    QByteArray cause(e.cause);
    cause.replace("{time}", QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss")).toLatin1());
    causes.push_back(cause);
  }

  BoardSim::Options options;
  options.link = Path("com1").toStdString();
  options.pace = true;
  BoardSim board(options);
  const int64_t boardStartRealMs = RealNowMs();
  std::string error;
  ASSERT_TRUE(board.Start(&error)) << error;

  const int64_t offsetMs = Start(instants.front() - kLeadS * 1000);
  const double boardStartFakeMs = static_cast<double>(boardStartRealMs + offsetMs);
  ASSERT_TRUE(WaitUntil([&] { return err_.contains(" (start)\n"); }, kStartMs)) << err_.toStdString();
  if (RealNowMs() + offsetMs > instants.front() - 1000)
    GTEST_SKIP() << "the start-up took past the first instant: " << err_.toStdString();

  for (size_t i = 0; i < s.switches.size(); ++i) {
    const Expected& e = s.switches[i];
    SCOPED_TRACE(std::string("relay ") + std::to_string(e.relay) + (e.on ? " on" : " off") + " at " +
                 LocalText(instants[i]));
    QByteArray line;
    ASSERT_TRUE(WaitUntil(
        [&] {
          line = SwitchLine(e.relay, Caption(e.relay), e.on, causes[i]);
          return !line.isEmpty();
        },
        kLeadS * 1000 + 20000))
        << "no line \"relay " << e.relay << " \"" << Caption(e.relay) << "\" " << (e.on ? "on " : "off ")
        << causes[i].toStdString() << "\" in:\n"
        << err_.toStdString();
    // The program acts in the tick just after the second (about 30 ms);
    // never before it. The bound only tells this second's tick from a
    // later one on a very busy machine.
    const auto stamp = StampMs(line);
    ASSERT_TRUE(stamp.has_value()) << line.toStdString();
    EXPECT_GE(*stamp, instants[i]) << line.toStdString();
    EXPECT_LT(*stamp, instants[i] + 5000) << line.toStdString();
    double delayMs = 0;
    ASSERT_TRUE(WaitUntil(
        [&] { return ReachedBoardAfter(board, boardStartFakeMs, e.relay, e.on, instants[i], &delayMs); }, 10000))
        << ReachedBoardAfter(board, boardStartFakeMs, e.relay, e.on, instants[i], &delayMs).message();
    RecordProperty("relay" + std::to_string(e.relay) + (e.on ? "_on" : "_off") + "_board_delay_ms",
                   static_cast<int>(delayMs));
  }

  const int64_t until = instants.back() + s.watchAfterS * 1000;
  WaitUntil([&] { return RealNowMs() + offsetMs >= until; }, s.watchAfterS * 1000 + 20000);
  if (s.neverOn != 0) {
    int onBytes = 0;
    for (const ReceivedByte& b : board.Received())
      onBytes += b.value != kPollByte && b.value <= 63 && ((b.value >> (s.neverOn - 1)) & 1) != 0 ? 1 : 0;
    EXPECT_EQ(onBytes, 0) << "relay " << s.neverOn << " reached the board on";
    EXPECT_FALSE(err_.contains("relay " + QByteArray::number(s.neverOn) + " \"" + Caption(s.neverOn) + "\" on"))
        << err_.toStdString();
  }
  // Nothing else switched these relays, and the program stops cleanly.
  for (const Expected& e : s.switches) {
    const QByteArray any = "relay " + QByteArray::number(e.relay) + " \"" + Caption(e.relay) + "\" " + (e.on ? "on" : "off");
    EXPECT_EQ(err_.count(any), 1) << err_.toStdString();
  }
  kill(static_cast<pid_t>(program_.processId()), SIGTERM);
  ASSERT_TRUE(program_.waitForFinished(30000));
  err_ += program_.readAllStandardError();
  EXPECT_EQ(program_.exitCode(), 0) << err_.toStdString();
}

INSTANTIATE_TEST_SUITE_P(EuropeBerlin, SunEndToEnd, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quibrano

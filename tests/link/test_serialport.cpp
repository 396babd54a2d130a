#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <termios.h>

#include <QProcess>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "nobody.h"
#include "pseudoterminal.h"
#include "serialport.h"

namespace quibrano {
namespace {

using Bytes = std::vector<unsigned char>;
using SteadyClock = std::chrono::steady_clock;

int64_t MsSince(SteadyClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t).count();
}

// How often this thread has gone to sleep of its own accord.
long VoluntarySwitches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

// --- which device a specification names ------------------------------------

struct PathCase {
  const char* spec;
  const char* expected;
};

class DevicePath : public ::testing::TestWithParam<PathCase> {
 protected:
  void SetUp() override {
    setenv("QUIBRANO_COM1", "/tmp/board-one", 1);
    setenv("QUIBRANO_COM2", "", 1);
    unsetenv("QUIBRANO_COM3");
    setenv("QUIBRANO_COM9", "/tmp/never-used", 1);
  }
  void TearDown() override {
    for (const char* v : {"QUIBRANO_COM1", "QUIBRANO_COM2", "QUIBRANO_COM9"}) unsetenv(v);
  }
};

TEST_P(DevicePath, FirstFourCharactersWithoutCase) {
  EXPECT_EQ(DevicePathFor(GetParam().spec), GetParam().expected) << GetParam().spec;
}

INSTANTIATE_TEST_SUITE_P(
    Specs, DevicePath,
    ::testing::Values(PathCase{"Com1:1200,N,8,1", "/tmp/board-one"}, PathCase{"COM1:1200,N,8,1", "/tmp/board-one"},
                      PathCase{"cOM1", "/tmp/board-one"},
                      // A two-digit port still names COM1: only four characters count.
                      PathCase{"Com10:1200,N,8,1", "/tmp/board-one"},
                      // An empty mapping counts as none.
                      PathCase{"COM2:1200,N,8,1", "/dev/ttyS1"}, PathCase{"COM3:1200,N,8,1", "/dev/ttyS2"},
                      // Only COM1..COM8 are mapped from the environment.
                      PathCase{"COM9:1200,N,8,1", "/dev/ttyS8"},
                      // Port 0 (no list item), negative numbers and other names name nothing.
                      PathCase{"COM0:1200,N,8,1", ""}, PathCase{"Com-1:1200,N,8,1", ""},
                      PathCase{"LPT1:1200,N,8,1", ""}, PathCase{"COM", ""}, PathCase{"", ""},
                      PathCase{"COMx:1200,N,8,1", ""}));

// [link] device takes every COM port, whatever the environment maps;
// what names no port stays no port; cleared, the mapping is back.
TEST_F(DevicePath, TheLinkDeviceTakesEveryComPort) {
  const std::string device = "/dev/serial/by-id/usb-board-if00";
  SetLinkDevice(device);
  for (const char* spec : {"Com1:1200,N,8,1", "COM2", "com8", "COM9:1200,N,8,1"})
    EXPECT_EQ(DevicePathFor(spec), device) << spec;
  for (const char* spec : {"COM0:1200,N,8,1", "LPT1", "COM", ""}) EXPECT_EQ(DevicePathFor(spec), "") << spec;
  SetLinkDevice("");
  EXPECT_EQ(DevicePathFor("Com1"), "/tmp/board-one");
  EXPECT_EQ(DevicePathFor("COM3"), "/dev/ttyS2");
}

// --- the port itself over a pseudo-terminal ---------------------------------

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    setenv("QUIBRANO_COM1", pty_.slave().c_str(), 1);
  }
  void TearDown() override {
    port.ClosePort();
    unsetenv("QUIBRANO_COM1");
  }
  // Whether someone else could take the device right now.
  static bool OthersCanLock(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return locked;
  }
  testsupport::PseudoTerminal pty_;
  SerialPort port;
};

TEST_F(SerialPortTest, OpenAppliesRawLineAt1200Baud8N1) {
  ASSERT_TRUE(port.OpenPort("Com1:1200,N,8,1"));
  ASSERT_GT(port.PortHandle(), 2);
  termios t{};
  ASSERT_EQ(tcgetattr(static_cast<int>(port.PortHandle()), &t), 0);
  EXPECT_EQ(cfgetispeed(&t), B1200);
  EXPECT_EQ(cfgetospeed(&t), B1200);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

TEST_F(SerialPortTest, EveryByteValuePassesUnchangedBothWays) {
  ASSERT_TRUE(port.OpenPort("COM1:1200,N,8,1"));
  // Line ends, XON/XOFF, interrupt, NUL and 0xFF would all be eaten or
  // translated by a cooked line.
  const Bytes bytes{0x00, 0x0A, 0x0D, 0x11, 0x13, 0x03, 0x1A, 0x7F, 0x80, 0xFF, 0x73, 0x78};
  pty_.Send(bytes);
  Bytes read;
  for (size_t i = 0; i < bytes.size(); ++i) read.push_back(static_cast<unsigned char>(port.ReadByte()));
  EXPECT_EQ(read, bytes);
  EXPECT_EQ(port.ReadByte(), -1);

  for (unsigned char b : bytes) port.WriteByte(b);
  port.WriteByte(0x1234);  // only the low 8 bits go out
  Bytes expected = bytes;
  expected.push_back(0x34);
  EXPECT_EQ(pty_.Receive(), expected);
  EXPECT_EQ(port.ReadByte(), -1) << "what the program sends must not echo back";
}

TEST_F(SerialPortTest, ReadWaitsBrieflyForNothingAndNotAtAllForWaitingBytes) {
  ASSERT_TRUE(port.OpenPort("Com1:1200,N,8,1"));
  auto start = SteadyClock::now();
  EXPECT_EQ(port.ReadByte(), -1);
  const int64_t empty = MsSince(start);
  EXPECT_GE(empty, 8);
  EXPECT_LT(empty, 5000) << "a hang, whatever the machine's load";

  pty_.Send(Bytes(20, 0x42));
  // A read that waited out its time-out would have slept: a voluntary
  // switch each. Being preempted on a busy machine counts as involuntary.
  const long slept = VoluntarySwitches();
  for (int i = 0; i < 20; ++i) ASSERT_EQ(port.ReadByte(), 0x42);
  EXPECT_LT(VoluntarySwitches() - slept, 10);
}

TEST_F(SerialPortTest, TimeoutParameterSetsTheReadLimit) {
  EXPECT_FALSE(port.SetPortTimeouts(10)) << "no device held";
  ASSERT_TRUE(port.OpenPort("Com1:1200,N,8,1"));
  EXPECT_FALSE(port.SetPortTimeouts(-1));
  EXPECT_TRUE(port.SetPortTimeouts(INT32_MAX));  // saturates, no overflow
  ASSERT_TRUE(port.SetPortTimeouts(120));
  auto start = SteadyClock::now();
  EXPECT_EQ(port.ReadByte(), -1);
  EXPECT_GE(MsSince(start), 100);
  ASSERT_TRUE(port.SetPortTimeouts(10));
}

TEST_F(SerialPortTest, WriteToAStalledLineGivesUpWithinItsBound) {
  ASSERT_TRUE(port.OpenPort("Com1:1200,N,8,1"));
  // Nobody reads the master side: the pty's buffer fills, and from then on
  // every write waits its limit and gives up.
  int64_t slowest = 0;
  int stalled = 0;
  for (int i = 0; i < 200000 && stalled < 3; ++i) {
    const auto start = SteadyClock::now();
    port.WriteByte(0x55);
    const int64_t took = MsSince(start);
    slowest = std::max(slowest, took);
    if (took >= 15) ++stalled;
  }
  EXPECT_EQ(stalled, 3) << "the line never filled up";
  EXPECT_LT(slowest, 5000) << "a write that waits for the line without end, whatever the machine's load";
}

TEST_F(SerialPortTest, ClosedOrFailedPortReadsNothingAndSendsNothing) {
  ASSERT_TRUE(port.OpenPort("Com1:1200,N,8,1"));
  port.ClosePort();
  EXPECT_EQ(port.PortHandle(), 0);
  pty_.Send({0x01});
  EXPECT_EQ(port.ReadByte(), -1);
  port.WriteByte(0x22);

  setenv("QUIBRANO_COM4", "/nonexistent/quibrano-board", 1);
  EXPECT_FALSE(port.OpenPort("Com4:1200,N,8,1"));
  unsetenv("QUIBRANO_COM4");
  EXPECT_EQ(port.PortHandle(), -1);
  EXPECT_FALSE(port.OpenPort("COM0:1200,N,8,1"));
  EXPECT_EQ(port.PortHandle(), -1);
  EXPECT_EQ(port.ReadByte(), -1);
  port.WriteByte(0x23);
  EXPECT_EQ(pty_.Receive(50), Bytes{}) << "nothing may reach the line";

  // A failed open does not spoil the next one.
  ASSERT_TRUE(port.OpenPort("Com1:1200,N,8,1"));
  EXPECT_EQ(port.ReadByte(), -1) << "a fresh open starts with nothing waiting";
  port.WriteByte(0x24);
  EXPECT_EQ(pty_.Receive(), Bytes{0x24});
}

TEST_F(SerialPortTest, SecondOpenReplacesTheFirstHandle) {
  ASSERT_TRUE(port.OpenPort("Com1:1200,N,8,1"));
  // Had the first handle stayed open, its lock would refuse this one.
  ASSERT_TRUE(port.OpenPort("COM1:1200,N,8,1"));
  port.WriteByte(0x31);
  EXPECT_EQ(pty_.Receive(), Bytes{0x31});

  testsupport::PseudoTerminal other;
  ASSERT_TRUE(other.ok());
  setenv("QUIBRANO_COM2", other.slave().c_str(), 1);
  ASSERT_TRUE(port.OpenPort("Com2:1200,N,8,1"));
  unsetenv("QUIBRANO_COM2");
  EXPECT_TRUE(OthersCanLock(pty_.slave())) << "the first device is still held";
  EXPECT_FALSE(OthersCanLock(other.slave()));
}

TEST_F(SerialPortTest, APortThatGoesLetsItsDeviceGo) {
  {
    SerialPort held;
    ASSERT_TRUE(held.OpenPort("Com1:1200,N,8,1"));
    EXPECT_FALSE(OthersCanLock(pty_.slave()));
  }
  EXPECT_TRUE(OthersCanLock(pty_.slave()));
}

TEST_F(SerialPortTest, AnotherProcessCannotOpenAHeldPort) {
  QProcess probe;
  probe.setProgram(QUIBRANO_OPEN_PROBE);
  probe.setArguments({"Com1:1200,N,8,1"});
  auto probeOpens = [&probe] {
    probe.start();
    EXPECT_TRUE(probe.waitForFinished(20000));
    return probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
  };
  ASSERT_TRUE(port.OpenPort("Com1:1200,N,8,1"));
  EXPECT_FALSE(probeOpens());
  port.ClosePort();
  EXPECT_TRUE(probeOpens());
}

TEST_F(SerialPortTest, VanishedOtherSideIsHarmless) {
  ASSERT_TRUE(port.OpenPort("Com1:1200,N,8,1"));
  pty_.CloseMaster();
  const auto start = SteadyClock::now();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(port.ReadByte(), -1);
    port.WriteByte(0x73);
  }
  EXPECT_LT(MsSince(start), 5000) << "a hang, whatever the machine's load";
  port.ClosePort();
  EXPECT_EQ(port.PortHandle(), 0);
}

TEST_F(SerialPortTest, NonTerminalDeviceFailsButIsHeldUntilClosed) {
  char path[] = "/tmp/quibrano-notatty-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  setenv("QUIBRANO_COM5", path, 1);
  EXPECT_FALSE(port.OpenPort("Com5:1200,N,8,1"));
  EXPECT_GT(port.PortHandle(), 2);
  port.ClosePort();
  EXPECT_EQ(port.PortHandle(), 0);
  unsetenv("QUIBRANO_COM5");
  unlink(path);
}

// --- a failed open says why -------------------------------------------------------

struct ProblemCase {
  const char* name;
  OpenProblem problem;
  const char* says;  // the words after "<device>: "
};

class OpenProblems : public SerialPortTest, public ::testing::WithParamInterface<ProblemCase> {};

TEST_P(OpenProblems, FailedOpenNamesItsReasonAndAGoodOneClearsIt) {
  std::string path = "/nonexistent/quibrano-board";
  char file[] = "/tmp/quibrano-notatty-XXXXXX";
  int holder = -1;
  switch (GetParam().problem) {
    case OpenProblem::NotSerial: {
      const int fd = mkstemp(file);
      ASSERT_GE(fd, 0);
      close(fd);
      path = file;
      break;
    }
    case OpenProblem::Busy:
      // Another open holds the device, as another program would.
      path = pty_.slave();
      holder = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(holder, 0);
      ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
      break;
    default:
      break;
  }
  setenv("QUIBRANO_COM2", path.c_str(), 1);
  const std::string spec = GetParam().problem == OpenProblem::NoDevice ? "COM0:1200,N,8,1" : "COM2:1200,N,8,1";
  EXPECT_FALSE(port.OpenPort(spec));
  EXPECT_EQ(port.LastOpenProblem(), GetParam().problem);
  const std::string expected = GetParam().problem == OpenProblem::NoDevice ? GetParam().says : path + ": " + GetParam().says;
  EXPECT_EQ(port.LastOpenProblemText().substr(0, expected.size()), expected) << port.LastOpenProblemText();
  port.ClosePort();
  unsetenv("QUIBRANO_COM2");
  if (holder >= 0) close(holder);
  if (GetParam().problem == OpenProblem::NotSerial) unlink(file);

  ASSERT_TRUE(port.OpenPort("Com1:1200,N,8,1"));
  EXPECT_EQ(port.LastOpenProblem(), OpenProblem::None);
  EXPECT_EQ(port.LastOpenProblemText(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, OpenProblems,
    ::testing::Values(ProblemCase{"Missing", OpenProblem::Missing, "missing (No such file or directory)"},
                      ProblemCase{"RegularFile", OpenProblem::NotSerial, "not a serial device ("},
                      ProblemCase{"HeldElsewhere", OpenProblem::Busy, "busy ("},
                      ProblemCase{"PortZero", OpenProblem::NoDevice, "the port names no device"}),
    [](const auto& info) { return std::string(info.param.name); });

// The tests run as root, whom no permission stops: the probe runs as nobody.
TEST_F(SerialPortTest, DeviceTheUserMayNotOpenSaysNoPermission) {
  const testsupport::NobodysCopy runnable(QStringLiteral(QUIBRANO_OPEN_PROBE));
  ASSERT_TRUE(runnable.ok());
  QProcess probe;
  probe.setProgram(runnable.Path());
  probe.setArguments({"Com1:1200,N,8,1"});
  probe.setChildProcessModifier([] {
    if (setgroups(0, nullptr) != 0 || setgid(testsupport::kNobody) != 0 || setuid(testsupport::kNobody) != 0) _exit(3);
  });
  probe.start();
  ASSERT_TRUE(probe.waitForFinished(20000));
  const std::string out = probe.readAllStandardOutput().toStdString();
  ASSERT_NE(probe.exitCode(), 3) << "could not become nobody";
  EXPECT_EQ(probe.exitCode(), 10 + static_cast<int>(OpenProblem::NoPermission)) << out;
  EXPECT_EQ(out.rfind("refused " + pty_.slave() + ": no permission (", 0), 0u) << out;
}

}  // namespace
}  // namespace quibrano

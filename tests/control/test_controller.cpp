// The controller without any window: start-up and shutdown in their order,
// Load and Save, START, STOP, RESET, the Remote switch, and the relay
// changes it reports with their causes. A recording face stands in for the
// window.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "configfile.h"
#include "controllerparts.h"
#include "controller.h"
#include "datetime.h"
#include "extensionsettings.h"
#include "freeport.h"
#include "pseudoterminal.h"
#include "relayword.h"
#include "store.h"
#include "suntimes.h"
#include "workingfolder.h"

namespace quibrano {
namespace {

// The window's T button, as the window sends it.
void TButton(Controller& c, int r) { c.CommandRelay(r, RelayCommand::Toggle, {CauseKind::TButton, 0, {}, false}); }

using testsupport::FreeTcpPort;
using testsupport::PseudoTerminal;

// What a face learns from the controller's signals, as one short text per
// change, in the order the controller told them.
class RecordingFace {
 public:
  // Each snapshot is compared with the last one seen, so only differences are recorded: the eight
  // captions with relays first and then inputs, the switch, and the remote client count as it
  // passes zero.
  void Watch(Controller& c) {
    QObject::connect(&c, &Controller::stateChanged, [this](const Snapshot& s) {
      for (size_t i = 0; i < 8; ++i) {
        const std::string& now = i < kRelays ? s.relays[i].caption : s.inputCaptions[i - kRelays];
        const std::string& was = i < kRelays ? last.relays[i].caption : last.inputCaptions[i - kRelays];
        if (now != was) calls.push_back("caption " + std::to_string(i) + " " + now);
      }
      if (s.remoteSwitch != last.remoteSwitch) calls.push_back(s.remoteSwitch ? "switch on" : "switch off");
      // Only a change between none and some clients is recorded, so going from one client to two
      // adds nothing.
      if ((s.remoteClients > 0) != (last.remoteClients > 0))
        calls.push_back(s.remoteClients > 0 ? "indicator green" : "indicator red");
      // The port text is refreshed from every snapshot that carries a port, but it is never added
      // to calls.
      if (!s.port.empty()) port = PortStatusText(s.port, s.link != LinkState::Stopped);
      last = s;
    });
    QObject::connect(&c, &Controller::linkChanged, [this](LinkState link) {
      calls.push_back(link == LinkState::Stopped ? "run stopped" : "run open");
    });
    // Each configuration change adds two entries, the chosen port index and then a refresh entry
    // carrying atRefresh's text and the source, such as "load".
    QObject::connect(&c, &Controller::configChanged, [this, &c](const std::string& source) {
      calls.push_back("port item " + std::to_string(c.State().portIndex));
      calls.push_back("refresh" + atRefresh() + " (" + source + ")");
    });
  }

  std::vector<std::string> calls;
  // Added to the "refresh" entry: what the run looked like when the
  // configuration was shown.
  std::function<std::string()> atRefresh = [] { return std::string(); };
  std::string port;
  // Starts default-constructed, so the first snapshot records each caption that differs from the
  // default.
  Snapshot last;
};

// Monday 13 May 2024, 14:30:15.250.
LocalTime TestNow() { return {DaysFromCivil({2024, 5, 13}), ((14 * 60 + 30) * 60 + 15) * 1000 + 250}; }

class ControllerTest : public ::testing::Test {
 protected:
  // The fake clock is set to TestNow and installed before any controller exists, so every time the
  // controller reads is fixed.
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    clock_.Set(TestNow());
    SetClock(&clock_);
  }

  // The controller is destroyed while the fake clock is still installed; only then is the clock
  // cleared.
  void TearDown() override {
    controller_.reset();
    SetClock(nullptr);
  }

  // Created on first use, so a test can write files and set fields of store before construction;
  // the face watches from the start.
  Controller& Ctl() {
    if (!controller_) {
      controller_ = std::make_unique<Controller>(store);
      face_.Watch(*controller_);
    }
    return *controller_;
  }

  std::string Path(const char* name) const { return folder_.File(name); }

  // The settings file is twelve lines ending in CRLF: the configuration name, the password, the
  // remote port, eight captions and the remote flag.
  void WriteSettings(const std::string& config, const std::string& port, bool remote) const {
    const std::vector<std::string> lines = {config, "geheim", port, "Pumpe", " R2 ", "R3", "R4",
                                            "R5",   "Uhr",    "K1", "K2",    remote ? "1" : "0"};
    QFile f(QString::fromStdString(Path("relf.ini")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    for (const std::string& l : lines) f.write(QByteArray::fromStdString(l + "\r\n"));
  }

  // A configuration on port, written by the program's own writer.
  void WriteConfig(const char* name, int32_t port) const {
    // Written through SaveConfig, so the file is in the format the loader reads.
    Store written;
    written.PortNumber = port;
    written.Modes(1) = IfK1;
    written.ConfigName = Path(name);
    ASSERT_FALSE(SaveConfig(written).has_value());
  }

  // The recorded calls that start with one of prefixes, in their order.
  std::vector<std::string> Calls(std::initializer_list<const char*> prefixes) const {
    // A call is taken once even if it matches several prefixes, because the inner loop stops at
    // the first match.
    std::vector<std::string> out;
    for (const std::string& c : face_.calls) {
      for (const char* p : prefixes) {
        if (c.starts_with(p)) {
          out.push_back(c);
          break;
        }
      }
    }
    return out;
  }

  testsupport::WorkingFolder folder_;
  FakeClock clock_;
  RecordingFace face_;
  Store store;
  std::unique_ptr<Controller> controller_;
};

std::vector<RelayChange> Changes(const QSignalSpy& spy) {
  std::vector<RelayChange> out;
  // Each recorded emission carries the RelayChange as its first argument.
  for (const QList<QVariant>& args : spy) out.push_back(args.at(0).value<RelayChange>());
  return out;
}

struct Expected {
  int relay;
  bool on;
  CauseKind kind;
};

void ExpectChanges(const QSignalSpy& spy, const std::vector<Expected>& want) {
  const std::vector<RelayChange> got = Changes(spy);
  // The sizes are asserted first, so a mismatch stops the test before want is indexed past the end
  // of got.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].relay, want[i].relay) << i;
    EXPECT_EQ(got[i].on, want[i].on) << i;
    // Only the kind of the cause is compared; its index, detail and catch-up flag are not.
    EXPECT_EQ(got[i].cause.kind, want[i].kind) << i;
  }
}

// --- Start-up -----------------------------------------------------------------

TEST_F(ControllerTest, StartUpOpensTheServerBeforeTheLoadAndTheLinkAfterIt) {
  PseudoTerminal device;
  ASSERT_TRUE(device.ok());
  // The environment points COM2 at the pseudo-terminal, so the configuration's port 2 opens a real
  // device.
  setenv("QUIBRANO_COM2", device.slave().c_str(), 1);
  WriteConfig("haus.dat", 2);
  const uint16_t port = FreeTcpPort();
  ASSERT_NE(port, 0);
  WriteSettings("haus.dat", std::to_string(port), true);
  // These nonzero values show that the start-up clears the run state; the malformed-configuration
  // test shows that it does not when the load fails.
  store.Debounce = 9;
  store.SecondCount = 17;
  store.OffCountdown[1][2] = 8;
  store.RemoteState = LoggedIn;

  Controller& c = Ctl();
  // Records the server and link state at the moment the load's refresh is reported; "listening
  // port closed" proves the server opened before the load and the link after it.
  face_.atRefresh = [&c, this] {
    return std::string(ServerSocket1Of(c).IsListening() ? " listening" : " closed") +
           (store.PortOpen ? " port open" : " port closed");
  };
  EXPECT_FALSE(c.StartUp().has_value());

  // The expected entries fix this order: captions, then the switch, then the load's refresh, and
  // the link opening last.
  EXPECT_EQ(Calls({"caption 0", "caption 7", "switch", "port item", "refresh", "run"}),
            (std::vector<std::string>{"caption 0 Pumpe", "caption 7 K2", "switch on", "port item 1",
                                      "refresh listening port closed (load)", "run open"}));
  EXPECT_EQ(c.Caption(5), "Uhr");
  EXPECT_TRUE(c.RemoteOn());
  EXPECT_EQ(store.PortSpec, "Com2:1200,N,8,1");
  EXPECT_TRUE(store.PortOpen);
  EXPECT_EQ(store.RemoteState, Idle);
  EXPECT_EQ(store.Debounce, 0);
  EXPECT_EQ(store.SecondCount, 0);
  EXPECT_EQ(store.OffCountdown[1][2], 0);
  // After start-up every seconds timer reads -1.
  for (const auto& t : store.SecondsTimer) EXPECT_EQ(t.Elapsed, -1);
}

TEST_F(ControllerTest, StartUpEndsAtAMalformedConfiguration) {
  {
    QFile f(QString::fromStdString(Path("kaputt.dat")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The third line holds "1,5", which the reader rejects as a number.
    f.write("2\r\n0\r\n1,5\r\n");
  }
  WriteSettings("kaputt.dat", "", false);
  store.Debounce = 4;
  const FileResult result = Ctl().StartUp();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "Ungültige numerische Eingabe");
  EXPECT_EQ(store.PortSpec, "");
  // Debounce keeps its 4 and no link entry appears, so start-up stopped at the load before any
  // reset or start.
  EXPECT_EQ(store.Debounce, 4);
  EXPECT_TRUE(Calls({"run"}).empty());
}

// The run starts at start-up, not at the first tick: a process held between
// the two catches up a program end that passed meanwhile.
TEST_F(ControllerTest, AFirstTickThatComesLateCatchesUpFromTheStartUp) {
  Store written;
  written.PortNumber = 1;
  written.Modes(0) = Timer;
  written.ProgramDay(0, 0) = 10;  // every day
  written.ProgramStart(0, 0) = EncodeTime(13, 0, 0);
  written.ProgramEnd(0, 0) = EncodeTime(14, 30, 20);  // five seconds after the start-up
  written.ConfigName = Path("uhr.dat");
  ASSERT_FALSE(SaveConfig(written).has_value());
  WriteSettings(Path("uhr.dat"), "", false);
  Controller& c = Ctl();
  // With catch-up on, the start-up switches relay 0 on, because 14:30:15 lies inside the program's
  // 13:00:00 to 14:30:20.
  c.SetCatchUpAtStart(true);
  ASSERT_FALSE(c.StartUp().has_value());
  ASSERT_TRUE(RelayIsOn(store, 0));

  QSignalSpy spy(&c, &Controller::relayChanged);
  // Ninety seconds later the time is 14:31:45.250, past the end at 14:30:20, so the first tick
  // must report relay 0 off with the catch-up flag set.
  clock_.Advance(90'000);
  c.Timer2Timer();
  ASSERT_EQ(spy.count(), 1);
  const RelayChange change = spy.at(0).at(0).value<RelayChange>();
  EXPECT_FALSE(change.on);
  EXPECT_EQ(change.cause.kind, CauseKind::TimerProgram);
  EXPECT_TRUE(change.cause.caughtUp);
}

// --- Shutdown -------------------------------------------------------------------

TEST_F(ControllerTest, ShutdownThatFailsStopsAtTheSaveWithThePortClosed) {
  PseudoTerminal device;
  ASSERT_TRUE(device.ok());
  setenv("QUIBRANO_COM1", device.slave().c_str(), 1);
  const uint16_t port = FreeTcpPort();
  // The empty configuration name makes the save fail once the link has already been closed.
  WriteSettings("", std::to_string(port), true);  // no configuration name to save under
  Controller& c = Ctl();
  ASSERT_FALSE(c.StartUp().has_value());
  ASSERT_TRUE(store.PortOpen);
  // Removing the settings file lets the test show that a failed save does not write the settings.
  ASSERT_TRUE(QFile::remove(QString::fromStdString(Path("relf.ini"))));

  const FileResult result = c.Shutdown();
  ASSERT_TRUE(result.has_value());
  // The link is stopped before the save; the server, both timers and the shut-down flag stay as
  // they were.
  EXPECT_EQ(result->text, "E/A-Fehler 105");
  EXPECT_FALSE(store.PortOpen);
  EXPECT_EQ(Calls({"run"}).back(), "run stopped");
  EXPECT_FALSE(QFile::exists(QString::fromStdString(Path("relf.ini")))) << "settings written after a failed save";
  EXPECT_TRUE(ServerSocket1Of(c).IsListening());
  EXPECT_TRUE(Timer1Of(c).isActive());
  EXPECT_TRUE(Timer2Of(c).isActive());
  EXPECT_FALSE(c.IsShutDown());
}

TEST_F(ControllerTest, ShutdownSavesBothFilesReleasesTheServerAndHappensOnce) {
  WriteConfig("haus.dat", 3);
  const uint16_t port = FreeTcpPort();
  WriteSettings(Path("haus.dat"), std::to_string(port), true);
  Controller& c = Ctl();
  ASSERT_FALSE(c.StartUp().has_value());
  ASSERT_TRUE(ServerSocket1Of(c).IsListening());
  // Changed after start-up, so the saved file can only hold this value if Shutdown saved the store
  // as it was then.
  store.Modes(4) = IfK2;

  EXPECT_FALSE(c.Shutdown().has_value());
  EXPECT_TRUE(c.IsShutDown());
  EXPECT_FALSE(ServerSocket1Of(c).IsListening());
  EXPECT_FALSE(Timer1Of(c).isActive());
  EXPECT_FALSE(Timer2Of(c).isActive());
  QFile config(QString::fromStdString(Path("haus.dat")));
  ASSERT_TRUE(config.open(QIODevice::ReadOnly));
  // Entry 26 (2 + 6 * 4) of the split file holds relay 4's mode, with its CR left over from the
  // CRLF.
  EXPECT_EQ(config.readAll().split('\n').value(2 + 6 * 4), QByteArray("3\r"));

  // With the settings file gone, a second Shutdown succeeds but writes nothing, so shutting down
  // happens once.
  ASSERT_TRUE(QFile::remove(QString::fromStdString(Path("relf.ini"))));
  EXPECT_FALSE(c.Shutdown().has_value());
  EXPECT_FALSE(QFile::exists(QString::fromStdString(Path("relf.ini"))));
}

// --- Commands ----------------------------------------------------------------------

TEST_F(ControllerTest, StartStopAndPortChoiceFollowTheLink) {
  PseudoTerminal device;
  ASSERT_TRUE(device.ok());
  Controller& c = Ctl();
  setenv("QUIBRANO_COM4", device.slave().c_str(), 1);
  // The port choice is zero-based: index 3 selects COM4.
  c.ChoosePort(3);
  EXPECT_EQ(store.PortSpec, "COM4:1200,N,8,1");
  // Start sets the elapsed count of the seconds timers back to zero.
  store.SecondsTimer[1].Elapsed = 40;
  c.Start();
  EXPECT_TRUE(store.PortOpen);
  EXPECT_EQ(store.SecondsTimer[1].Elapsed, 0);
  // The port status reaches the snapshot only on the first timer's tick.
  c.Timer1Timer();
  EXPECT_EQ(face_.port, "COM 4   Open");
  c.Stop();
  EXPECT_FALSE(store.PortOpen);
  EXPECT_EQ(Calls({"run"}), (std::vector<std::string>{"run open", "run stopped"}));
}

TEST_F(ControllerTest, LoadResetsAndStartsSaveStartsFailuresDoNeither) {
  WriteConfig("keller.dat", 6);
  Controller& c = Ctl();
  QSignalSpy spy(&c, &Controller::relayChanged);
  // 0x21 has relays 0 and 5 on; the T button adds relay 1, so the reset done by Load reports
  // exactly those three relays going off.
  store.RelayWord = 0x21;
  TButton(c, 1);  // the known word is 0x21 | 0x02 from here
  spy.clear();
  store.SecondsTimer[2].Elapsed = 50;

  EXPECT_FALSE(c.Load(Path("keller.dat")).has_value());
  EXPECT_EQ(store.ConfigName, Path("keller.dat"));
  EXPECT_EQ(store.PortSpec, "Com6:1200,N,8,1");
  EXPECT_EQ(store.RelayWord, 0);
  EXPECT_EQ(store.SecondsTimer[2].Elapsed, 0) << "START ran after the reset";
  ExpectChanges(spy, {{0, false, CauseKind::Load}, {1, false, CauseKind::Load}, {5, false, CauseKind::Load}});

  // A save that fails still takes the new name.
  const FileResult noFolder = c.Save(Path("fehlt/neu.dat"));
  ASSERT_TRUE(noFolder.has_value());
  EXPECT_EQ(noFolder->text, "E/A-Fehler 105");
  EXPECT_EQ(store.ConfigName, Path("fehlt/neu.dat"));

  // Only a successful save runs START again, which zeroes this timer.
  store.SecondsTimer[4].Elapsed = 9;
  EXPECT_FALSE(c.Save(Path("neu.dat")).has_value());
  EXPECT_TRUE(QFile::exists(QString::fromStdString(Path("neu.dat"))));
  EXPECT_EQ(store.SecondsTimer[4].Elapsed, 0);
}

TEST_F(ControllerTest, ALoadThatFailsKeepsTheNameAndSkipsResetAndStart) {
  {
    QFile f(QString::fromStdString(Path("schlecht.dat")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // "zwei" on the first line is not a number, so the load fails right away.
    f.write("zwei\r\n");
  }
  Controller& c = Ctl();
  QSignalSpy spy(&c, &Controller::relayChanged);
  store.RelayWord = 0x21;
  store.SecondsTimer[2].Elapsed = 50;
  const FileResult result = c.Load(Path("schlecht.dat"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "Ungültige numerische Eingabe");
  EXPECT_EQ(store.ConfigName, Path("schlecht.dat"));
  // The relay word and the timer are untouched and no change is reported, so neither the reset nor
  // START ran.
  EXPECT_EQ(store.RelayWord, 0x21);
  EXPECT_EQ(store.SecondsTimer[2].Elapsed, 50);
  EXPECT_EQ(spy.count(), 0);
}

// --- The Remote switch ----------------------------------------------------------------

struct RemoteCase {
  const char* name;
  std::string port;  // "free": a port nobody listens on
  bool listens;
};

class RemoteSwitchTest : public ControllerTest, public ::testing::WithParamInterface<RemoteCase> {};

TEST_P(RemoteSwitchTest, OnListensOrFallsBackOff) {
  const RemoteCase& rc = GetParam();
  // "free" becomes a port nothing listens on; 0, the empty text and 70000, which is above 65535,
  // cannot be listened on, so the switch falls back to off.
  store.RemotePort = rc.port == "free" ? std::to_string(FreeTcpPort()) : rc.port;
  Controller& c = Ctl();
  c.SetRemote(true);
  EXPECT_EQ(ServerSocket1Of(c).IsListening(), rc.listens);
  EXPECT_EQ(c.RemoteOn(), rc.listens);
  EXPECT_EQ(c.State().remoteSwitch, rc.listens) << "the face shows the switch as it ends";
  c.SetRemote(false);
  EXPECT_FALSE(ServerSocket1Of(c).IsListening());
  EXPECT_FALSE(c.State().remoteSwitch);
}

INSTANTIATE_TEST_SUITE_P(Ports, RemoteSwitchTest,
                         ::testing::Values(RemoteCase{"Free", "free", true}, RemoteCase{"Zero", "0", false},
                                           RemoteCase{"Empty", "", false},
                                           RemoteCase{"TooLarge", "70000", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Remote off with a client connected: the server goes on serving it, and the
// second tick after it has left closes the server, so nothing listens for a
// switch that is off.
TEST_F(ControllerTest, TheDropClosesTheServerAtTheTickAfterTheLastClientLeft) {
  const uint16_t port = FreeTcpPort();
  ASSERT_NE(port, 0);
  store.RemotePort = std::to_string(port);
  Controller& c = Ctl();
  c.SetRemote(true);
  ASSERT_TRUE(ServerSocket1Of(c).IsListening());
  auto client = std::make_unique<QTcpSocket>();
  client->connectToHost(QHostAddress::LocalHost, port);
  ASSERT_TRUE(client->waitForConnected(5000));
  // The client is accepted asynchronously, so the test waits until the controller sees it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.ClientConnected(); }, 5000));

  c.SetRemote(false);
  // The first tick only marks the drop as requested while a client remains.
  c.Timer2Timer();
  EXPECT_TRUE(ServerSocket1Of(c).IsListening()) << "the drop waits for its client";
  EXPECT_EQ(store.RemoteState, DropRequested);

  client->disconnectFromHost();
  client.reset();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !c.ClientConnected(); }, 5000));
  // Once the client has gone, the next tick closes the server and the remote state returns to
  // Idle.
  c.Timer2Timer();
  EXPECT_FALSE(ServerSocket1Of(c).IsListening());
  EXPECT_EQ(store.RemoteState, Idle);
  QTcpSocket late;
  late.connectToHost(QHostAddress::LocalHost, port);
  // A connection attempt after the drop must fail, because nothing listens any more.
  EXPECT_FALSE(late.waitForConnected(1000)) << "nothing may listen after the drop";
}

TEST_F(ControllerTest, ConfirmedRemoteAccessIsStoredAndWritten) {
  WriteConfig("haus.dat", 1);
  WriteSettings(Path("haus.dat"), "26535", false);
  Controller& c = Ctl();
  ASSERT_FALSE(c.StartUp().has_value());
  // Shutdown writes the new values into the settings file, the password on its second line and the
  // port on its third.
  c.SetRemoteAccess("4711", "Sesam");
  EXPECT_EQ(store.RemotePort, "4711");
  EXPECT_EQ(store.Password, "Sesam");
  ASSERT_FALSE(c.Shutdown().has_value());
  QFile f(QString::fromStdString(Path("relf.ini")));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = f.readAll().split('\n');
  EXPECT_EQ(lines.value(1), "Sesam\r");
  EXPECT_EQ(lines.value(2), "4711\r");
}

// --- What switched a relay, and why ----------------------------------------------------

struct CauseCase {
  const char* name;
  uint8_t before;
  std::function<void(Controller&)> act;
  std::vector<Expected> want;
};

class RelayCauseTest : public ControllerTest, public ::testing::WithParamInterface<CauseCase> {};

// The word is set, then Reset sets the controller's known word to 0, then two presses of the T
// button bring its known word to before, so the spy sees only what act changes.
TEST_P(RelayCauseTest, EachChangedRelayComesOnceWithItsCause) {
  const CauseCase& cc = GetParam();
  Controller& c = Ctl();
  store.RelayWord = cc.before;
  c.Reset();  // the word the controller knows: 0
  store.RelayWord = cc.before;
  TButton(c, 0);  // known: before with relay 1 flipped
  TButton(c, 0);  // and back: the known word is before
  QSignalSpy spy(&c, &Controller::relayChanged);
  cc.act(c);
  ExpectChanges(spy, cc.want);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, RelayCauseTest,
    ::testing::Values(
        CauseCase{"TButtonOn", 0x00, [](Controller& c) { TButton(c, 2); }, {{2, true, CauseKind::TButton}}},
        CauseCase{"TButtonOff", 0x3F, [](Controller& c) { TButton(c, 5); }, {{5, false, CauseKind::TButton}}},
        CauseCase{"Reset",
                  0x25,
                  [](Controller& c) { c.Reset(); },
                  {{0, false, CauseKind::Reset}, {2, false, CauseKind::Reset}, {5, false, CauseKind::Reset}}},
        CauseCase{"ResetOfNothing", 0x00, [](Controller& c) { c.Reset(); }, {}},
        CauseCase{"InputBitsAreNoRelays", 0xC0, [](Controller& c) { c.Reset(); }, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A remote client logs in and sends "63": six relays on, each with the
// remote cause; "repeat" then reports the word.
TEST_F(ControllerTest, ARemoteNumberSwitchesWithTheRemoteCause) {
  const uint16_t port = FreeTcpPort();
  store.RemotePort = std::to_string(port);
  store.Password = "geheim";
  Controller& c = Ctl();
  c.SetRemote(true);
  ASSERT_TRUE(ServerSocket1Of(c).IsListening());
  QSignalSpy spy(&c, &Controller::relayChanged);

  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, port);
  // An empty message only waits for whatever the server sends; the reply is gathered until it is
  // non-empty, or becomes "<no answer>" after five seconds so that a failure reads plainly.
  auto exchange = [&client](const QByteArray& message) {
    if (!message.isEmpty()) {
      client.write(message);
      client.flush();
    }
    QByteArray got;
    const bool answered = QTest::qWaitFor([&] {
      got += client.readAll();
      return !got.isEmpty();
    }, 5000);
    return answered ? got : QByteArray("<no answer>");
  };
  ASSERT_TRUE(client.waitForConnected(5000));
  EXPECT_EQ(exchange({}), "connect");
  EXPECT_TRUE(c.ClientConnected());
  EXPECT_EQ(exchange("Pass:geheim"), "legal");
  // "63" is 0x3F, relays 0 to 5; it is sent without waiting for a reply, and the test waits on the
  // spy instead.
  client.write("63");
  client.flush();
  ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() >= 6; }, 5000));
  ExpectChanges(spy, {{0, true, CauseKind::Remote}, {1, true, CauseKind::Remote}, {2, true, CauseKind::Remote},
                      {3, true, CauseKind::Remote}, {4, true, CauseKind::Remote}, {5, true, CauseKind::Remote}});
  EXPECT_EQ(exchange("repeat"), "63");
}

// The second tick's changes carry the cause of each relay's own rule.
TEST_F(ControllerTest, SecondTickChangesCarryTheirRulesCause) {
  Controller& c = Ctl();
  store.Modes(3) = SecTimer;
  // Two ticks give a single change, while the status texts are sent once for each tick.
  store.SecondsTimer[3] = {0, 1, 5, 0};  // on after one second
  QSignalSpy spy(&c, &Controller::relayChanged);
  QSignalSpy texts(&c, &Controller::statusTexts);
  c.Timer2Timer();
  c.Timer2Timer();
  ExpectChanges(spy, {{3, true, CauseKind::SecondsTimer}});
  EXPECT_EQ(texts.count(), 2);
}

}  // namespace
}  // namespace quibrano

// --- The snapshot ---------------------------------------------------------------------

namespace quibrano {
namespace {

struct HeldCase {
  const char* name;
  int32_t mode;
  std::vector<RelayCause> causes;  // the relay's changes, in order
  std::optional<CauseKind> held;   // what holds it afterwards
};

class HeldByTest : public ControllerTest, public ::testing::WithParamInterface<HeldCase> {};

// The causes are applied as On, Off, On and so on, so the command each cause comes with depends on
// its position.
TEST_P(HeldByTest, TheRuleOfTheModeHoldsTheRelayItSwitchedLast) {
  const HeldCase& hc = GetParam();
  Controller& c = Ctl();
  store.Modes(2) = hc.mode;
  RelayCommand next = RelayCommand::On;
  for (const RelayCause& cause : hc.causes) {
    c.CommandRelay(2, next, cause);
    next = next == RelayCommand::On ? RelayCommand::Off : RelayCommand::On;
  }
  const std::optional<RelayCause>& held = c.State().relays[2].heldBy;
  ASSERT_EQ(held.has_value(), hc.held.has_value());
  if (!held) return;
  EXPECT_EQ(held->kind, *hc.held);
  // The program index is checked only for Timer, and the rule's detail only for IfK1AndK2.
  if (hc.mode == Timer) {
    EXPECT_EQ(held->index, 4) << "the program that switched it";
  }
  if (hc.mode == IfK1AndK2) {
    EXPECT_EQ(held->detail, "IF  K1 AND K2");
  }
}

const RelayCause kProgram4{CauseKind::TimerProgram, 4, "Mo-Fr, 07:00:00-22:00:00", false};
const RelayCause kRemote{CauseKind::Remote, 0, "192.0.2.7:50123", false};
const RelayCause kTButton{CauseKind::TButton, 0, {}, false};

INSTANTIATE_TEST_SUITE_P(
    Modes, HeldByTest,
    ::testing::Values(HeldCase{"ToggleHoldsNothing", Toggle, {kProgram4}, std::nullopt},
                      HeldCase{"InputModeHeldByItsRuleAlways", IfK1AndK2, {kRemote}, CauseKind::InputLogic},
                      HeldCase{"TimerHeldByTheProgram", Timer, {kProgram4}, CauseKind::TimerProgram},
                      HeldCase{"TimerLetGoAfterARemoteSwitch", Timer, {kProgram4, kRemote}, std::nullopt},
                      HeldCase{"TimerNotHeldBeforeItsProgramSwitched", Timer, {kTButton}, std::nullopt},
                      HeldCase{"SecondsTimer", SecTimer, {{CauseKind::SecondsTimer, 0, {}, false}}, CauseKind::SecondsTimer},
                      HeldCase{"RandomWindow", Random, {{CauseKind::RandomWindow, 2, {}, false}}, CauseKind::RandomWindow},
                      HeldCase{"ClockPulseNotHeldByAProgram", ClockPulse, {kProgram4}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The listener reads State() inside relayChanged, so it sees each change already in the snapshot.
TEST_F(ControllerTest, AChangeIsInTheSnapshotBeforeAnyoneHearsOfIt) {
  Controller& c = Ctl();
  std::vector<bool> seen;
  QObject::connect(&c, &Controller::relayChanged, [&](const RelayChange& change) {
    seen.push_back(c.State().relays[static_cast<size_t>(change.relay)].on);
  });
  QSignalSpy states(&c, &Controller::stateChanged);
  TButton(c, 4);
  TButton(c, 4);
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  EXPECT_EQ(states.count(), 2);
  // A new port index gives exactly one stateChanged; choosing the same index again gives none.
  c.ChoosePort(2);  // nothing else changed: one change told
  EXPECT_EQ(states.count(), 3);
  EXPECT_EQ(c.State().portIndex, 2);
  c.ChoosePort(2);
  EXPECT_EQ(states.count(), 3) << "no change, nothing told";
}

TEST_F(ControllerTest, TheSnapshotFollowsLinkAdapterAndRemoteServer) {
  Controller& c = Ctl();
  EXPECT_EQ(c.State().adapter, AdapterState::Unknown);
  EXPECT_TRUE(c.State().port.empty());
  // Before any start, the first timer's tick reports the link stopped, no adapter and "COM 0".
  c.Timer1Timer();
  EXPECT_EQ(c.State().link, LinkState::Stopped);
  EXPECT_EQ(c.State().adapter, AdapterState::NotConnected);
  EXPECT_EQ(c.State().port, "COM 0");

  // A device that is not there yet: the run is on and waits for it.
  setenv("QUIBRANO_COM3", Path("nichtda").c_str(), 1);
  c.ChoosePort(2);
  c.Start();
  EXPECT_EQ(c.State().link, LinkState::WaitingForDevice);
  EXPECT_FALSE(c.State().linkProblem.empty());
  EXPECT_EQ(c.State().device, Path("nichtda"));
  PseudoTerminal device;
  ASSERT_TRUE(device.ok());
  setenv("QUIBRANO_COM3", device.slave().c_str(), 1);
  // Stop and Start again, so the run picks up the pseudo-terminal that the variable now names.
  c.Stop();
  c.Start();
  EXPECT_EQ(c.State().link, LinkState::Open);
  EXPECT_TRUE(c.State().linkProblem.empty());

  const uint16_t port = FreeTcpPort();
  ASSERT_NE(port, 0);
  c.SetRemoteAccess(std::to_string(port), "");
  c.SetRemote(true);
  EXPECT_EQ(c.State().remote, RemoteServerState::Listening);
  EXPECT_EQ(c.State().remotePort, port);
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, port);
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.State().remoteClients == 1; }, 5000));
  c.SetRemote(false);
  EXPECT_EQ(c.State().remote, RemoteServerState::Dropping);
  // Turning remote off with one client still connected leaves the server dropping and waiting for
  // that client.
  EXPECT_EQ(c.State().dropWaiting, 1);
  client.abort();
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.State().remoteClients == 0; }, 5000));
  c.Timer2Timer();
  EXPECT_EQ(c.State().remote, RemoteServerState::Off);
  EXPECT_FALSE(c.State().timeLine.empty());
  EXPECT_EQ(c.State().localDay, TestNow().day);
}

// The place is an edit like any other, kept in quibrano.conf beside what a
// person wrote there; one the file does not take is no edit at all.
TEST_F(ControllerTest, TheLocationIsKeptInQuibranoConfOrNotTakenAtAll) {
  // The file already holds a person's comment and section; the location is added after them as a
  // new section following a blank line.
  QFile conf(QString::fromStdString(Path("quibrano.conf")));
  ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
  conf.write("# mine\n[web]\nport = 0\n");
  conf.close();
  Controller& c = Ctl();
  QSignalSpy edits(&c, &Controller::configChanged);
  EXPECT_TRUE(c.SetLocation(Place{52.52, 13.405}, "web 192.0.2.7"));
  ASSERT_TRUE(store.Location.has_value());
  EXPECT_EQ(store.Location->latitude, 52.52);
  ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
  EXPECT_EQ(conf.readAll().toStdString(), "# mine\n[web]\nport = 0\n\n[location]\nlatitude = 52.52\nlongitude = 13.405\n");
  conf.close();
  EXPECT_EQ(edits.count(), 1);
  // Setting the same place again succeeds without another configChanged.
  EXPECT_TRUE(c.SetLocation(Place{52.52, 13.405}, "window")) << "the same place again";
  EXPECT_EQ(edits.count(), 1);

  // A latitude of 91 is refused.
  EXPECT_FALSE(c.SetLocation(Place{91.0, 0.0}, "web 192.0.2.7"));
  // A folder where the file should be: even root cannot replace it.
  ASSERT_TRUE(conf.remove());
  ASSERT_TRUE(QDir(folder_.path()).mkdir("quibrano.conf"));
  // The request would clear the location, but the file cannot be written, so the store keeps the
  // old place and no edit is reported.
  const std::string why = c.SetLocation(std::nullopt, "web 192.0.2.7").why;
  EXPECT_EQ(why, "quibrano.conf not written: it is not a regular file");
  ASSERT_TRUE(store.Location.has_value()) << "nothing changed in memory";
  EXPECT_EQ(store.Location->longitude, 13.405);
  EXPECT_EQ(edits.count(), 1);
}

// Each program's times today as the program acts on them: typed, the
// sun's, none on a day without the event, typed again without a place.
TEST_F(ControllerTest, TimesTodayAreThoseTheProgramsActOn) {
  using Source = ProgramTimeToday::Source;
  // Program 0 of relay 1 has typed times from 07:15 to 22:00.
  store.ProgramStart(1, 0) = EncodeTime(7, 15, 0);
  store.ProgramEnd(1, 0) = EncodeTime(22, 0, 0);
  Controller& c = Ctl();
  ProgramSunRule rule;
  rule.start.follow = SunOffset{true, -30 * 60};
  ASSERT_TRUE(c.SetSunRule(1, 0, rule, "window"));
  const auto today = [&c] { return c.State().relays[1].programsToday[0]; };
  // The start follows the sun but there is no place yet, so the typed 07:15 is used with source
  // NoLocation.
  EXPECT_EQ(today().start, (ProgramTimeToday{Source::NoLocation, 7 * 3600 + 15 * 60, "sunset -00:30", {}}));
  EXPECT_EQ(today().end, (ProgramTimeToday{Source::Typed, 22 * 3600, "", {}}));

  ASSERT_TRUE(c.SetLocation(Place{52.52, 13.405}, "window"));
  // The expected start is computed with the same sun computation for the test day rather than
  // written in as a number.
  const SunTime sun = ComputeSunDay(store, TestNow().day).start[1][0];
  ASSERT_EQ(sun.kind, SunTime::Kind::Instant);
  const int32_t sunset = LocalSecondOf(sun, TestNow().day).second;
  EXPECT_EQ(today().start, (ProgramTimeToday{Source::Sun, sunset, "sunset -00:30", {}}));
  EXPECT_EQ(today().end, (ProgramTimeToday{Source::Typed, 22 * 3600, "", {}}));

  // Longyearbyen in May: the sun does not set.
  ASSERT_TRUE(c.SetLocation(Place{78.22, 15.65}, "window"));
  // On a day without the event the start has source NoEvent and second 0.
  EXPECT_EQ(today().start, (ProgramTimeToday{Source::NoEvent, 0, "sunset -00:30", {}}));
  // With a not-after bound of 21:00 and civil twilight, the start comes out as exactly 21:00 with
  // source Sun, and the detail lists each part of the rule.
  rule.start.notAfter = 21 * 3600;
  rule.twilight = Twilight::Civil;
  ASSERT_TRUE(c.SetSunRule(1, 0, rule, "window"));
  EXPECT_EQ(today().start,
            (ProgramTimeToday{Source::Sun, 21 * 3600, "sunset -00:30, not after 21:00:00, civil twilight", {}}));
}

}  // namespace
}  // namespace quibrano

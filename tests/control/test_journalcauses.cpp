// What the journal says for every cause of a relay change: the controller,
// the extensions and an installed journal writing to a file, with a fake
// clock for the timed rules, a real client over loopback for the remote
// cause and the board simulator on a pseudo-terminal for the input logic.
// Each row pins the whole line after its timestamp.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <QFile>
#include <QTcpSocket>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "boardsim.h"
#include "clock.h"
#include "configfile.h"
#include "controllerparts.h"
#include "controller.h"
#include "datetime.h"
#include "extensions.h"
#include "freeport.h"
#include "journal.h"
#include "store.h"
#include "workingfolder.h"

namespace quibrano {
namespace {

// The window's T button, as the window sends it.
void TButton(Controller& c, int r) { c.CommandRelay(r, RelayCommand::Toggle, {CauseKind::TButton, 0, {}, false}); }

constexpr double kSecondsPerDay = 86'400.0;
double At(int h, int m, int s) { return ((h * 60 + m) * 60 + s) / kSecondsPerDay; }
int32_t MsAt(int h, int m, int s, int ms = 0) { return ((h * 60 + m) * 60 + s) * 1000 + ms; }
// Monday 13 May 2024.
int64_t Monday() { return DaysFromCivil({2024, 5, 13}); }
constexpr int32_t kMondayToFriday = 8;
constexpr int32_t kEveryDay = 10;

// Everything a row needs: a started controller with its captions, the
// extensions that journal its changes, and the journal file.
class JournalCauses : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    clock_.Set({Monday(), MsAt(2, 13, 59, 100)});
    SetClock(&clock_);
    JournalOptions options;
    options.file = Path("journal.log");
    options.errorFd = -1;
    journal_ = std::make_unique<Journal>(options);
    journal_->Install();
  }

  void TearDown() override {
    extensions_.reset();
    controller_.reset();
    journal_.reset();
    SetClock(nullptr);
  }

  std::string Path(const char* name) const { return folder_.File(name); }

  // relf.ini with the captions and a configuration on COM1, both as the
  // program writes them; then the start-up.
  Controller& Start() {
    Store written;
    written.PortNumber = 1;
    written.ConfigName = Path("relays.dat");
    EXPECT_FALSE(SaveConfig(written).has_value());
    const std::vector<std::string> lines = {"relays.dat", "geheim", "0",  "Licht", " R2 ", "Pumpe",
                                            "R4",         "Lüfter", "Uhr", "Tür",  "K2",  "0"};
    QFile f(QString::fromStdString(Path("relf.ini")));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    for (const std::string& l : lines) f.write(QByteArray::fromStdString(l + "\r\n"));
    f.close();
    controller_ = std::make_unique<Controller>(store);
    extensions_ = std::make_unique<Extensions>(*controller_, ExtensionSettings{});
    EXPECT_FALSE(controller_->StartUp().has_value());
    return *controller_;
  }

  // The relay lines written since the last call, without their timestamps.
  std::vector<std::string> NewRelayLines() {
    QFile f(QString::fromStdString(journal_->FilePath()));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QList<QByteArray> all = f.readAll().split('\n');
    std::vector<std::string> out;
    for (qsizetype i = seen_; i < all.size(); ++i) {
      const std::string line = all[i].toStdString();
      // "YYYY-MM-DD HH:MM:SS.mmm " comes first.
      if (line.size() > 24 && line.compare(24, 22, "quibrano.switch relay ") == 0) out.push_back(line.substr(24));
    }
    seen_ = all.isEmpty() ? 0 : all.size() - 1;  // the last piece is the open end
    return out;
  }

  // One second tick, then a second of time.
  void Tick() {
    controller_->Timer2Timer();
    clock_.Advance(1000);
  }

  testsupport::WorkingFolder folder_;
  FakeClock clock_;
  Store store;
  std::unique_ptr<Journal> journal_;
  std::unique_ptr<Controller> controller_;
  std::unique_ptr<Extensions> extensions_;
  qsizetype seen_ = 0;
};

struct CauseRow {
  const char* name;
  // Sets the rule up (the lines it gives are dropped), then acts.
  std::function<void(JournalCauses&, Controller&)> setUp;
  std::function<void(JournalCauses&, Controller&)> act;
  std::vector<std::string> lines;
};

class CauseTable : public JournalCauses, public ::testing::WithParamInterface<CauseRow> {};

TEST_P(CauseTable, GivesItsJournalLine) {
  const CauseRow& row = GetParam();
  Controller& c = Start();
  row.setUp(*this, c);
  NewRelayLines();
  row.act(*this, c);
  EXPECT_EQ(NewRelayLines(), row.lines);
}

const CauseRow kRows[] = {
    {"TButton", [](JournalCauses&, Controller&) {}, [](JournalCauses&, Controller& c) { TButton(c, 0); },
     {"quibrano.switch relay 1 \"Licht\" on (T button)"}},
    {"TimerProgram",
     [](JournalCauses& t, Controller&) {
       t.store.Modes(2) = Timer;
       t.store.ProgramDay(2, 1) = kMondayToFriday;
       t.store.ProgramStart(2, 1) = At(2, 14, 0);
       t.store.ProgramEnd(2, 1) = At(3, 0, 0);
       t.Tick();  // 02:13:59
     },
     [](JournalCauses& t, Controller&) { t.Tick(); },
     {"quibrano.switch relay 3 \"Pumpe\" on (timer program 2 (Mo-Fr, 02:14:00-03:00:00))"}},
    {"SecondsTimer",
     [](JournalCauses& t, Controller&) {
       t.store.Modes(3) = SecTimer;
       t.store.SecondsTimer[3] = {0, 1, 5, 0};  // on after one second
     },
     [](JournalCauses& t, Controller&) {
       t.Tick();
       t.Tick();
     },
     {"quibrano.switch relay 4 \"R4\" on (seconds timer)"}},
    {"RandomWindow",
     [](JournalCauses& t, Controller&) {
       t.Tick();
       t.store.Modes(4) = Random;
       t.store.MaxMinutes[4][1] = 10;
       t.store.WindowStart[4][1] = At(1, 0, 0);
       t.store.WindowEnd[4][1] = At(4, 0, 0);
       t.store.OnCountdown[4][1] = 0;  // due now
       t.store.OffCountdown[4][1] = 5;
     },
     [](JournalCauses& t, Controller&) { t.Tick(); },
     {"quibrano.switch relay 5 \"Lüfter\" on (random window 2)"}},
    {"ClockPulse",
     [](JournalCauses& t, Controller&) {
       t.Tick();  // 02:13:59: no pulse rule yet
       t.store.Modes(5) = ClockPulse;
       for (int s = 0; s < 58; ++s) t.Tick();
     },
     [](JournalCauses& t, Controller&) {
       t.Tick();  // 02:14:58
       t.Tick();
       t.Tick();  // 02:15:00
     },
     {"quibrano.switch relay 6 \"Uhr\" on (clock pulse)", "quibrano.switch relay 6 \"Uhr\" off (clock pulse)"}},
    {"Reset",
     [](JournalCauses&, Controller& c) {
       TButton(c, 0);
       TButton(c, 2);
     },
     [](JournalCauses&, Controller& c) { c.Reset(); },
     {"quibrano.switch relay 1 \"Licht\" off (RESET)", "quibrano.switch relay 3 \"Pumpe\" off (RESET)"}},
    {"Load", [](JournalCauses&, Controller& c) { TButton(c, 1); },
     [](JournalCauses& t, Controller& c) { EXPECT_FALSE(c.Load(t.Path("relays.dat")).has_value()); },
     {"quibrano.switch relay 2 \" R2 \" off (load)"}},
    {"Mqtt", [](JournalCauses&, Controller&) {},
     [](JournalCauses&, Controller& c) {
       c.CommandRelay(4, RelayCommand::On, {CauseKind::Mqtt, 0, {}, false});
     },
     {"quibrano.switch relay 5 \"Lüfter\" on (MQTT)"}},
};

INSTANTIATE_TEST_SUITE_P(Causes, CauseTable, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A client logs in over loopback and sends 4: relay 3 goes on, journaled
// with the client's address and port.
TEST_F(JournalCauses, ARemoteNumberNamesThePeer) {
  Controller& c = Start();
  const uint16_t port = testsupport::FreeTcpPort();
  store.RemotePort = std::to_string(port);
  store.Password = "geheim";
  c.SetRemote(true);
  ASSERT_TRUE(ServerSocket1Of(c).IsListening());
  NewRelayLines();

  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, port);
  ASSERT_TRUE(client.waitForConnected(5000));
  QByteArray got;
  auto answer = [&](const QByteArray& message) {
    got.clear();
    if (!message.isEmpty()) {
      client.write(message);
      client.flush();
    }
    (void)QTest::qWaitFor([&] {
      got += client.readAll();
      return !got.isEmpty();
    }, 5000);
    return got;
  };
  ASSERT_EQ(answer({}), "connect");
  ASSERT_EQ(answer("Pass:geheim"), "legal");
  client.write("4");
  client.flush();
  std::vector<std::string> lines;
  (void)QTest::qWaitFor([&] {
    for (const std::string& l : NewRelayLines()) lines.push_back(l);
    return !lines.empty();
  }, 5000);
  const std::string peer = "127.0.0.1:" + std::to_string(client.localPort());
  EXPECT_EQ(lines, std::vector<std::string>{"quibrano.switch relay 3 \"Pumpe\" on (remote " + peer + ")"});
}

// K1 closes at the board on the pseudo-terminal: relay 2 follows it by its
// input logic, journaled with the mode's text.
TEST_F(JournalCauses, InputLogicNamesTheMode) {
  BoardSim::Options options;
  options.link = Path("com1");
  BoardSim board(options);
  std::string error;
  ASSERT_TRUE(board.Start(&error)) << error;
  setenv("QUIBRANO_COM1", options.link.c_str(), 1);
  Controller& c = Start();
  (void)c;
  store.Modes(1) = IfK1AndK2;
  board.SetContact(1, true);
  std::vector<std::string> lines;
  auto collect = [&] {
    for (const std::string& l : NewRelayLines()) lines.push_back(l);
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return store.K2Closed; }, 5000));
  collect();
  lines.clear();
  board.SetContact(0, true);
  (void)QTest::qWaitFor([&] {
    collect();
    return !lines.empty();
  }, 5000);
  EXPECT_EQ(lines, std::vector<std::string>{"quibrano.switch relay 2 \" R2 \" on (input logic (IF  K1 AND K2))"});
}

// Spring in Europe/Berlin: 02:00 becomes 03:00. A program starting at
// 02:30 every day switches at the jump, once, and says it was caught up.
TEST_F(JournalCauses, AProgramInTheSpringGapIsCaughtUpOnce) {
  const char* oldTz = getenv("TZ");
  const std::string savedTz = oldTz != nullptr ? oldTz : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  ZonedFakeClock zoned;
  // 2027-03-28 00:59:58 UTC = 01:59:58 CET.
  const int64_t utc = (DaysFromCivil({2027, 3, 28}) - DaysFromCivil({1970, 1, 1})) * 86'400'000LL;
  zoned.SetUtcMs(utc + MsAt(0, 59, 58, 100));
  Controller& c = Start();
  SetClock(&zoned);
  store.Modes(0) = Timer;
  store.ProgramDay(0, 0) = kEveryDay;
  store.ProgramStart(0, 0) = At(2, 30, 0);
  store.ProgramEnd(0, 0) = At(4, 0, 0);
  NewRelayLines();
  std::vector<std::string> lines;
  for (int s = 0; s < 10; ++s) {  // 01:59:58 CET to 03:00:07 CEST
    c.Timer2Timer();
    for (const std::string& l : NewRelayLines()) lines.push_back(l);
    zoned.Advance(1000);
  }
  SetClock(&clock_);
  if (oldTz != nullptr) setenv("TZ", savedTz.c_str(), 1); else unsetenv("TZ");
  tzset();
  EXPECT_EQ(lines, std::vector<std::string>{
                       "quibrano.switch relay 1 \"Licht\" on (timer program 1 (Mo-So, 02:30:00-04:00:00), caught up)"});
  EXPECT_TRUE(store.RelayWord & 1);
}

}  // namespace
}  // namespace quibrano

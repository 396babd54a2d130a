// A backup taken from the running program and restored into it: the same
// files come back, the run goes on with the restored setup, and a damaged
// backup changes nothing and says what is wrong.
#include <gtest/gtest.h>

#include <QFile>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "clock.h"
#include "configfile.h"
#include "controller.h"
#include "datetime.h"
#include "restorer.h"
#include "rulesfile.h"
#include "store.h"
#include "workingfolder.h"

namespace quibrano {
namespace {

const std::vector<std::string> kFiles = {"yard.dat", "yard.dat.rules", "relf.ini", "quibrano.conf"};

std::string Bytes(const std::string& name) {
  QFile f(QString::fromStdString(name));
  return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("(none)");
}

void Write(const std::string& name, const std::string& bytes) {
  QFile f(QString::fromStdString(name));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

std::map<std::string, std::string> Files() {
  std::map<std::string, std::string> files;
  for (const std::string& name : kFiles) files[name] = Bytes(name);
  return files;
}

// The configuration's lines but the seconds timers' elapsed times, which
// are the run's own.
std::string WithoutElapsed(const std::string& config) {
  std::string out;
  size_t line = 1;
  for (size_t at = 0; at < config.size(); ++line) {
    const size_t end = config.find('\n', at);
    if (!(line >= 222 && line <= 242 && (line - 222) % 4 == 0)) out += config.substr(at, end - at + 1);
    at = end == std::string::npos ? config.size() : end + 1;
  }
  return out;
}

std::vector<std::string> Backups() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.path().filename().string().find(".bak") != std::string::npos) names.push_back(e.path().filename().string());
  return names;
}

class RestorerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    clock_.Set({DaysFromCivil({2024, 5, 13}), (14 * 60 + 30) * 60 * 1000});
    SetClock(&clock_);
    Write("relf.ini", "yard.dat\r\ngeheim\r\n26535\r\nPumpe\r\nHof\r\nR3\r\nR4\r\nR5\r\nUhr\r\nK1\r\nK2\r\n0\r\n");
    Write("quibrano.conf", "# by hand\n[journal]\nmax_kib = 512\n\n[location]\nlatitude = 52.52\nlongitude = 13.405\n");
    Write("yard.dat.rules", "[relay 2 program 1]\nstart = sunset -00:30\n");
    store_.Location = Place{52.52, 13.405};
    controller_ = std::make_unique<Controller>(store_);
    ASSERT_FALSE(controller_->StartUp().has_value());
    Controller& c = *controller_;
    ASSERT_TRUE(c.SetMode(0, Timer, "test"));
    ProgramValues program = c.Program(0, 0);
    program.day = 10;
    program.start = (14 * 60 + 31) / 1440.0;
    program.end = 15.0 / 24;
    ASSERT_TRUE(c.SetProgram(0, 0, program, "test"));
    ASSERT_TRUE(c.SetHolidays({{DaysFromCivil({2024, 12, 24}), DaysFromCivil({2024, 12, 26}), 0b11}}, "test"));
    ASSERT_FALSE(c.Save("yard.dat").has_value());
    restorer_ = std::make_unique<Restorer>(c, "4.1");
  }

  void TearDown() override {
    restorer_.reset();
    controller_.reset();
    SetClock(nullptr);
  }

  // Everything the backup holds, changed, and saved.
  void ChangeEverything() {
    Controller& c = *controller_;
    ASSERT_TRUE(c.SetMode(0, Toggle, "web 192.0.2.7"));
    ASSERT_TRUE(c.SetMode(3, SecTimer, "web 192.0.2.7"));
    SecondsTimerValues seconds = c.SecondsTimer(3);
    seconds.startAfter = 40;
    ASSERT_TRUE(c.SetSecondsTimer(3, seconds, "web 192.0.2.7"));
    WindowValues window = c.RandomWindow(5, 1);
    window.start = 0.25;
    ASSERT_TRUE(c.SetRandomWindow(5, 1, window, "web 192.0.2.7"));
    ASSERT_TRUE(c.SetSunRule(1, 0, {}, "web 192.0.2.7"));
    ASSERT_TRUE(c.SetHolidays({}, "web 192.0.2.7"));
    ASSERT_TRUE(c.SetCaption(0, "Brunnen", "web 192.0.2.7"));
    ASSERT_TRUE(c.SetLocation(Place{48.1, 11.6}, "web 192.0.2.7"));
    ASSERT_FALSE(c.Save("yard.dat").has_value());
    Write("relf.ini", "yard.dat\r\ngeheim\r\n26535\r\nBrunnen\r\nHof\r\nR3\r\nR4\r\nR5\r\nUhr\r\nK1\r\nK2\r\n0\r\n");
  }

  std::string Running() const {
    Store s;
    static_cast<Tables&>(s) = controller_->Tables();
    s.PortNumber = controller_->PortNumber();
    std::string captions;
    for (int i = 0; i < 8; ++i) captions += controller_->Caption(i) + "|";
    return WithoutElapsed(ConfigText(s)) + RulesText(s.Rules) + captions +
           (s.Location ? std::to_string(s.Location->latitude) : std::string("nowhere"));
  }

  testsupport::WorkingFolder folder_;
  FakeClock clock_;
  Store store_;
  std::unique_ptr<Controller> controller_;
  std::unique_ptr<Restorer> restorer_;
};

TEST_F(RestorerTest, BringsBackTheSameFilesAndTheSameRun) {
  const std::map<std::string, std::string> before = Files();
  const std::string running = Running();
  const Restorer::Made backup = restorer_->Backup();
  ASSERT_EQ(backup.why, "");
  EXPECT_EQ(backup.text.find("geheim"), std::string::npos);  // the password stays out

  ChangeEverything();
  const std::map<std::string, std::string> changed = Files();
  ASSERT_NE(Running(), running);

  const Restorer::Outcome outcome = restorer_->Restore(backup.text, "backup", "web 192.0.2.7");
  ASSERT_EQ(outcome.why, "");
  std::map<std::string, std::string> after = Files();
  EXPECT_EQ(WithoutElapsed(after["yard.dat"]), WithoutElapsed(before.at("yard.dat")));
  after.erase("yard.dat");
  for (const auto& [name, bytes] : after) EXPECT_EQ(bytes, before.at(name)) << name;
  // The run goes on with it at once, as after a Load; nothing waits for a restart.
  EXPECT_EQ(Running(), running);
  EXPECT_EQ(controller_->State().relays[0].mode, Timer);
  EXPECT_EQ(controller_->State().relays[0].caption, "Pumpe");
  // Relay 1 is back in Timer mode: its program switches it on at 14:31.
  EXPECT_FALSE(controller_->State().relays[0].on);
  clock_.Advance(61'000);
  controller_->Timer2Timer();
  EXPECT_TRUE(controller_->State().relays[0].on);
  // What it replaced is kept.
  for (const std::string& name : kFiles) EXPECT_EQ(Bytes(name + ".bak"), changed.at(name)) << name;
}

struct Damage {
  const char* name;
  std::string (*damage)(std::string);
  const char* why;
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class RestorerRefuses : public RestorerTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(RestorerRefuses, ADamagedBackupAndChangesNothing) {
  const std::string backup = restorer_->Backup().text;
  ChangeEverything();
  const std::map<std::string, std::string> files = Files();
  const std::string running = Running();
  const Restorer::Outcome outcome = restorer_->Restore(GetParam().damage(backup), "b.txt", "web 192.0.2.7");
  EXPECT_NE(outcome.why.find(GetParam().why), std::string::npos) << outcome.why;
  EXPECT_TRUE(outcome.refused);
  EXPECT_EQ(Files(), files);
  EXPECT_EQ(Running(), running);
  EXPECT_EQ(Backups(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Backups, RestorerRefuses,
    ::testing::Values(
        Damage{"CutShort", [](std::string t) { return t.substr(0, t.size() / 2); }, "cut short"},
        Damage{"OneBadValue",
               [](std::string t) { return t.replace(t.find("\n0\n") + 1, 1, "O"); },
               "b.txt:5 ([configuration]): line 2 of the section, \"O\", is not a number"},
        Damage{"AnotherProgramsFile", [](std::string) { return std::string("{\"relays\": []}\n"); },
               "b.txt is not a Quibrano backup"},
        Damage{"TenMegabytes", [](std::string t) { return t + std::string(10'000'000, '\n'); },
               "a backup is at most 1048576"}));

TEST_F(RestorerTest, ABackupCutAtEveryTenthByteChangesNothing) {
  const std::string backup = restorer_->Backup().text;
  ChangeEverything();
  const std::map<std::string, std::string> files = Files();
  const std::string running = Running();
  for (size_t n = 0; n < backup.size(); n += 10)
    ASSERT_NE(restorer_->Restore(backup.substr(0, n), "b.txt", "test").why, "") << "cut at " << n;
  EXPECT_EQ(Files(), files);
  EXPECT_EQ(Running(), running);
  EXPECT_EQ(Backups(), std::vector<std::string>{});
}

TEST_F(RestorerTest, AFileThatMayNotBeReplacedStopsItWithNothingChanged) {
  const std::string backup = restorer_->Backup().text;
  ChangeEverything();
  const std::map<std::string, std::string> files = Files();
  const std::string running = Running();
  ASSERT_EQ(chmod("quibrano.conf", 0444), 0);
  const Restorer::Outcome outcome = restorer_->Restore(backup, "b.txt", "window");
  EXPECT_NE(outcome.why.find("quibrano.conf may not be replaced"), std::string::npos) << outcome.why;
  EXPECT_FALSE(outcome.refused);
  EXPECT_EQ(Files(), files);
  EXPECT_EQ(Running(), running);
}

}  // namespace
}  // namespace quibrano

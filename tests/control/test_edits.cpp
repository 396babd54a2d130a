// The editor's whole-value commands as the web page reaches them (through
// the controller's web backend): an edit is checked whole, taken whole or
// not at all, journaled in one line that says what it was, and told once.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QSignalSpy>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "clock.h"
#include "controller.h"
#include "controllerwebbackend.h"
#include "datetime.h"
#include "editlines.h"
#include "store.h"
#include "webjson.h"
#include "workingfolder.h"

namespace quibrano {
namespace {

class EditsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    clock_.Set({DaysFromCivil({2024, 5, 13}), 12 * 3600 * 1000});
    SetClock(&clock_);
    store_.Modes(1) = Timer;
    store_.ProgramDay(1, 0) = 10;
    store_.ProgramDate(1, 0) = EncodeDate(2024, 5, 13);
    store_.ProgramStart(1, 0) = EncodeTime(20, 0, 0);
    store_.ProgramEnd(1, 0) = EncodeTime(23, 0, 0);
    store_.SelectedProgram(1) = 3;
  }
  void TearDown() override { SetClock(nullptr); }

  std::string ConfigText() const {
    return QJsonDocument(ConfigJson(backend_.Config())).toJson(QJsonDocument::Compact).toStdString();
  }

  testsupport::WorkingFolder folder_;
  FakeClock clock_;
  Store store_;
  Controller controller_{store_};
  ControllerWebBackend backend_{controller_, nullptr};
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct BadProgram {
  const char* name;
  int relay, program;
  ProgramValues values;
};

// Each has good values but for one field, so a command that applied field by
// field would have changed the others before it came to the bad one.
TEST_F(EditsTest, AProgramWithOneBadFieldChangesNothingAndSaysWhy) {
  const double start = EncodeTime(7, 0, 0), end = EncodeTime(22, 0, 0), date = EncodeDate(2024, 6, 1);
  const BadProgram cases[] = {
      {"DayNotOffered", 1, 0, {12, date, start, end}},
      {"EndNotANumber", 1, 0, {8, date, start, kNaN}},
      {"DateNotANumber", 1, 0, {8, kNaN, start, end}},
      {"NoSuchProgram", 1, 6, {8, date, start, end}},
  };
  for (const BadProgram& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = ConfigText();
    QSignalSpy told(&backend_, &WebBackend::configChanged);
    EditLines journal;
    const WebResult result = backend_.SetProgram(c.relay, c.program, c.values, "web 192.0.2.7");
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.failed) << "a bad value is the caller's (400), not the program's";
    EXPECT_FALSE(result.why.empty());
    EXPECT_EQ(ConfigText(), before);
    EXPECT_TRUE(journal.lines().empty());
    EXPECT_EQ(told.count(), 0);
  }
}

TEST_F(EditsTest, AWholeEditIsOneLineOneChangeAndLeavesTheSelection) {
  QSignalSpy told(&backend_, &WebBackend::configChanged);
  EditLines journal;
  const ProgramValues now{8, EncodeDate(2024, 5, 13), EncodeTime(7, 0, 0), EncodeTime(22, 0, 0)};
  ASSERT_TRUE(backend_.SetProgram(1, 0, now, "web 192.0.2.7").ok);
  EXPECT_EQ(controller_.Program(1, 0), now);
  EXPECT_EQ(store_.SelectedProgram(1), 3) << "the window's selection is the window's";
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{
                                 "relay 2 timer program 1: Mo-Fr 07:00:00-22:00:00, was Mo-So 20:00:00-23:00:00 (web 192.0.2.7)"}));
  EXPECT_EQ(told.count(), 1);

  // The same again is no edit; a seconds timer and a window are whole too.
  ASSERT_TRUE(backend_.SetProgram(1, 0, now, "web 192.0.2.7").ok);
  ASSERT_TRUE(backend_.SetSecondsTimer(2, SecondsTimerRecord{1, 5, 10, 0}, "web 192.0.2.7").ok);
  ASSERT_TRUE(backend_.SetRandomWindow(2, 1, WindowValues{EncodeTime(8, 0, 0), EncodeTime(9, 0, 0), 45}, "web 192.0.2.7").ok);
  EXPECT_EQ(journal.lines().size(), 3u);
  EXPECT_EQ(journal.lines()[1],
            "relay 3 seconds timer: repeat on, start after 5 s, end after 10 s, was repeat off, start after 0 s, end "
            "after 0 s (web 192.0.2.7)");
  EXPECT_EQ(journal.lines()[2].substr(0, 58), "relay 3 random window 2: 08:00:00-09:00:00, at most 45 min");
  EXPECT_EQ(told.count(), 3);
  EXPECT_EQ(store_.SelectedWindow(2), 0);
}

// The window types one field at a time through the same command: its lines
// name that field alone, as they always did.
TEST_F(EditsTest, OneFieldChangedNamesThatFieldAlone) {
  EditLines journal;
  ProgramValues v = controller_.Program(1, 0);
  v.start = EncodeTime(7, 15, 0);
  ASSERT_TRUE(controller_.SetProgram(1, 0, v, "window"));
  v.day = 11;  // the second relay's empty item
  ASSERT_TRUE(controller_.SetProgram(1, 0, v, "window"));
  SecondsTimerValues t = controller_.SecondsTimer(0);
  t.endAfter = 30;
  ASSERT_TRUE(controller_.SetSecondsTimer(0, t, "window"));
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{"relay 2 timer program 1 start 07:15:00 (window)",
                                                       "relay 2 timer program 1 day 11 (window)",
                                                       "relay 1 seconds timer end after 30 s (window)"}));
}

}  // namespace
}  // namespace quibrano

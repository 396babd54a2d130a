// The relays' history: real time on per local day, switches by cause, a
// file that survives a stop, a kill and a jump of the clock without losing
// more than the last minute or counting anything twice, bounded, and kept
// as .bak when damaged.
#include <gtest/gtest.h>

#include <QFile>
#include <optional>
#include <string>

#include "datetime.h"
#include "filebytes.h"
#include "historyfile.h"
#include "historykeeper.h"
#include "workingfolder.h"

namespace quibrano {
namespace {

constexpr int64_t kDay0 = 46'402;  // 2027-01-15

RelayChange Change(int relay, bool on, CauseKind kind = CauseKind::TimerProgram) {
  return {relay, on, {kind, 1, {}, false}};
}

class HistoryKeeperTest : public ::testing::Test {
 protected:
  // Seconds pass one tick at a time; the wall clock's day is given.
  void Run(HistoryKeeper& keeper, int64_t seconds, int64_t& wallSecond) {
    for (int64_t i = 0; i < seconds; ++i) {
      mono += 1000;
      ++wallSecond;
      keeper.Tick(Day(wallSecond), mono);
    }
  }
  static int64_t Day(int64_t wallSecond) { return kDay0 + wallSecond / 86'400 - (wallSecond < 0 ? 1 : 0); }

  testsupport::WorkingFolder folder;
  int64_t mono = 5'000'000;
};

TEST_F(HistoryKeeperTest, OnFromElevenToOneCountsAnHourOnEachDay) {
  HistoryKeeper keeper(kHistoryFile);
  int64_t wall = 23 * 3600;
  EXPECT_EQ(keeper.Start(0, Day(wall), mono), "");
  keeper.Changed(Change(2, true), Day(wall), mono);
  Run(keeper, 2 * 3600, wall);
  keeper.Changed(Change(2, false), Day(wall), mono);
  ASSERT_EQ(keeper.Counted().days.size(), 2u);
  EXPECT_EQ(keeper.Counted().days[0].relays[2].onMs, 3'600'000);
  EXPECT_EQ(keeper.Counted().days[1].relays[2].onMs, 3'600'000);
  EXPECT_EQ(keeper.Counted().days[0].relays[2].Switches(), 1u);
  EXPECT_EQ(keeper.Counted().days[1].relays[2].Switches(), 1u);
  EXPECT_EQ(keeper.Counted().totals[2].onMs, 7'200'000);
}

// The relay is on for 150 s of real time; in between the keeper may be
// stopped and started again, killed (never stopped), or see its wall
// clock set days ahead or back.
TEST_F(HistoryKeeperTest, RestartKillAndClockJumpLoseAtMostTheLastMinuteAndNeverCountTwice) {
  struct Case {
    const char* name;
    bool stopped;      // an orderly stop writes the file
    int64_t jumpDays;  // the wall clock set by hand after 50 s
    int64_t minOnMs;
    int64_t maxOnMs;
  };
  const Case cases[] = {
      {"stop and start", true, 0, 150'000, 150'000},
      {"killed", false, 0, 150'000 - 60'000, 150'000},  // at most the last minute lost
      {"clock three days ahead", true, 3, 150'000, 150'000},
      {"clock a day back", true, -1, 150'000, 150'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(QString::fromLatin1(kHistoryFile));
    int64_t wall = 12 * 3600;
    {
      auto keeper = std::make_optional<HistoryKeeper>(kHistoryFile);
      keeper->Start(0, Day(wall), mono);
      keeper->Changed(Change(0, true, CauseKind::Web), Day(wall), mono);
      Run(*keeper, 50, wall);
      wall += c.jumpDays * 86'400;
      Run(*keeper, 100, wall);
      if (c.stopped) {
        keeper->Changed(Change(0, false, CauseKind::Web), Day(wall), mono);
        keeper->Stop(Day(wall), mono);
      }
    }
    // The next run starts with the relay off, as after a start.
    HistoryKeeper next(kHistoryFile);
    EXPECT_EQ(next.Start(0, Day(wall), mono), "");
    Run(next, 90, wall);
    next.Stop(Day(wall), mono);
    const History kept = ReadHistory(kHistoryFile).history;
    EXPECT_GE(kept.totals[0].onMs, c.minOnMs);
    EXPECT_LE(kept.totals[0].onMs, c.maxOnMs);
    int64_t days = 0;
    for (const HistoryDay& d : kept.days) days += d.relays[0].onMs;
    EXPECT_EQ(days, kept.totals[0].onMs);
    EXPECT_EQ(kept.totals[0].switches[static_cast<size_t>(CauseKind::Web)], c.stopped ? 2u : 1u);
  }
}

TEST_F(HistoryKeeperTest, FourHundredDaysStayWithinTheFilesBound) {
  HistoryKeeper keeper(kHistoryFile);
  keeper.Start(0, kDay0, mono);
  for (int64_t day = kDay0; day < kDay0 + 500; ++day)
    for (int r = 0; r < kRelays; ++r)
      for (int k = 0; k < kCauseKinds; ++k) keeper.Changed(Change(r, k % 2 == 0, static_cast<CauseKind>(k)), day, mono);
  ASSERT_EQ(keeper.Counted().days.size(), static_cast<size_t>(kHistoryDays));
  EXPECT_EQ(keeper.Counted().days.front().day, kDay0 + 500 - kHistoryDays);

  // The longest file such days can make: every count at its widest.
  History widest = keeper.Counted();
  for (HistoryDay& day : widest.days)
    for (RelayCount& count : day.relays) {
      count.onMs = 86'400'000;
      count.switches.fill(UINT64_MAX);
    }
  for (RelayCount& count : widest.totals) {
    count.onMs = INT64_MAX;
    count.switches.fill(UINT64_MAX);
  }
  const std::string text = HistoryText(widest);
  EXPECT_LE(text.size(), kMaxHistoryBytes);
  ASSERT_FALSE(WriteHistory(kHistoryFile, widest));
  EXPECT_EQ(ReadHistory(kHistoryFile).history, widest);
}

TEST_F(HistoryKeeperTest, ADamagedFileIsKeptAsBakAndCountingGoesOn) {
  const std::string damaged = "quibrano relay history 1\ntotal 1 12x\n";
  ASSERT_TRUE(testsupport::WriteAll(QString::fromLatin1(kHistoryFile), QByteArray::fromStdString(damaged)));
  HistoryKeeper keeper(kHistoryFile);
  const std::string problem = keeper.Start(0, kDay0, mono);
  EXPECT_NE(problem.find("damaged (line 2"), std::string::npos) << problem;
  keeper.Changed(Change(1, true), kDay0, mono);
  EXPECT_EQ(keeper.Stop(kDay0, mono), "");
  EXPECT_EQ(testsupport::ReadAll(QString::fromLatin1(kHistoryFile) + ".bak").toStdString(), damaged);
  EXPECT_EQ(ReadHistory(kHistoryFile).history.totals[1].Switches(), 1u);
}

}  // namespace
}  // namespace quibrano

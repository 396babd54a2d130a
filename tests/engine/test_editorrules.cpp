// Which parts of a relay's row each mode shows, and where the T button
// switches: one table over relays and modes.
#include <gtest/gtest.h>

#include "editorrules.h"
#include "store.h"

namespace quibrano {
namespace {

struct RowCase {
  int relay;
  int32_t mode;
  int32_t day;
  bool toggle;
  EditorParts parts;  // program, date, seconds panel, random panel
};

class EditorRulesTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(EditorRulesTest, ModeDecidesTheRow) {
  const RowCase& c = GetParam();
  EXPECT_EQ(ToggleAllowed(c.mode), c.toggle);
  const EditorParts got = EditorPartsFor(c.relay, c.mode, c.day);
  EXPECT_EQ(got.program, c.parts.program);
  EXPECT_EQ(got.date, c.parts.date);
  EXPECT_EQ(got.secondsPanel, c.parts.secondsPanel);
  EXPECT_EQ(got.randomPanel, c.parts.randomPanel);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EditorRulesTest,
    ::testing::Values(
        RowCase{2, Toggle, 3, true, {}},
        RowCase{2, Timer, 8, true, {true, false, false, false}},
        RowCase{2, Timer, 0, true, {true, true, false, false}},  // a program on one date
        RowCase{2, Timer, -1, true, {true, false, false, false}},
        RowCase{2, IfK1, 0, false, {}},
        RowCase{2, IfK1NorK2, 0, false, {}},
        RowCase{2, IfK1XorK2, 0, true, {}},
        RowCase{2, SecTimer, 0, false, {false, false, true, false}},
        RowCase{2, Random, 0, false, {false, false, true, true}},   // the random panel lies over it
        RowCase{0, SecTimer, 0, false, {false, false, true, false}},
        RowCase{0, Random, 0, false, {false, false, false, true}},  // the first relay's panel is the seconds timer's
        RowCase{5, Random, 0, false, {false, false, true, true}},
        RowCase{5, ClockPulse, 0, false, {}},                       // no panel for the pulse
        RowCase{4, ClockPulse, 0, false, {false, false, true, false}},
        RowCase{3, -1, 0, false, {}}));                              // no item chosen

TEST(EditorRulesTest, ListsOfferTheirItemsOnly) {
  for (int r = 0; r < kRelays; ++r) {
    EXPECT_TRUE(ModeOffered(r, Toggle)) << r;
    EXPECT_TRUE(ModeOffered(r, Random)) << r;
    EXPECT_EQ(ModeOffered(r, ClockPulse), r == kRelays - 1) << r;
    EXPECT_FALSE(ModeOffered(r, -1)) << r;
    EXPECT_FALSE(ModeOffered(r, ClockPulse + 1)) << r;
  }
  EXPECT_FALSE(ModeOffered(kRelays, Toggle));
  for (int r = 0; r < kRelays; ++r) {
    EXPECT_TRUE(DayOffered(r, 0)) << r;
    EXPECT_TRUE(DayOffered(r, 10)) << r;
    EXPECT_EQ(DayOffered(r, 11), r == 1) << "only the second relay's list has the empty twelfth item";
    EXPECT_FALSE(DayOffered(r, 12)) << r;
    EXPECT_FALSE(DayOffered(r, -1)) << r;
  }
  EXPECT_TRUE(StartIsTimeOfDayOnly(0));
  EXPECT_FALSE(StartIsTimeOfDayOnly(1));
}

}  // namespace
}  // namespace quibrano

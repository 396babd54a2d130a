// Lines of a kind: twenty a minute are written, ten of them at most from one
// address; the rest are counted with the addresses they came from and told
// when the minute is over; the tables stay bounded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linefold.h"

namespace quibrano {
namespace {

constexpr int64_t kMinute = LineFold::kMinuteMs;

std::string Address(size_t i) { return "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256); }

// Takes n lines of kind at nowMs, from n addresses (first counted from
// `first`) or all from one; how many were to be written.
int Take(LineFold& fold, const std::string& kind, int n, int64_t nowMs, size_t first = 0, bool oneAddress = false) {
  int written = 0;
  for (int i = 0; i < n; ++i)
    written += fold.Take(kind, Address(oneAddress ? first : first + static_cast<size_t>(i)), nowMs) ? 1 : 0;
  return written;
}

struct FoldCase {
  const char* name;
  int lines;
  bool oneAddress;
  int written;
  uint64_t folded;
  size_t addresses;
  const char* address;  // named when all came from one
};

class LineFoldTest : public ::testing::TestWithParam<FoldCase> {};

TEST_P(LineFoldTest, TheRestIsToldWhenTheMinuteIsOver) {
  const FoldCase& c = GetParam();
  LineFold fold;
  EXPECT_EQ(Take(fold, "failed logins", c.lines, 1000, 0, c.oneAddress), c.written);
  EXPECT_EQ(Take(fold, "connection lines", 3, 30'000, 100), 3) << "another kind has lines of its own";
  EXPECT_TRUE(fold.Due(1000 + kMinute - 1).empty());
  const std::vector<LineFold::Folded> due = fold.Due(1000 + kMinute);
  if (c.folded == 0) {
    EXPECT_TRUE(due.empty());
  } else {
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].kind, "failed logins");
    EXPECT_EQ(due[0].lines, c.folded);
    EXPECT_EQ(due[0].addresses, c.addresses);
    EXPECT_FALSE(due[0].moreAddresses);
    EXPECT_EQ(due[0].address, c.address);
  }
  EXPECT_TRUE(fold.Due(30'000 + kMinute).empty()) << "nothing was held back of the other kind";
  EXPECT_EQ(fold.Followed(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineFoldTest,
    ::testing::Values(FoldCase{"WithinTheRate", 20, false, 20, 0, 0, ""},
                      FoldCase{"ManyAddresses", 1000, false, 20, 980, 980, ""},
                      FoldCase{"OneAddress", 25, true, 10, 15, 1, "10.0.0.0"}),
    [](const auto& info) { return std::string(info.param.name); });

// A line after the minute, before anybody asked for the count: the count is
// due, and the line starts a new minute.
TEST(LineFold, ALineAfterTheMinuteStartsTheNextOne) {
  LineFold fold;
  Take(fold, "connection lines", 22, 0);
  EXPECT_TRUE(fold.Take("connection lines", Address(500), kMinute + 5));
  const std::vector<LineFold::Folded> due = fold.Due(kMinute + 5);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].lines, 2u);
  EXPECT_EQ(Take(fold, "connection lines", 30, kMinute + 6, 1000), LineFold::kLinesPerKind - 1);
}

// Twenty thousand guessers within a minute: what is followed stays bounded,
// and the count says that more addresses sent lines than were told apart.
TEST(LineFold, TheTablesAreBounded) {
  LineFold fold;
  Take(fold, "failed logins", 20'000, 0);
  EXPECT_EQ(fold.Addresses(), LineFold::kMaxAddresses);
  const std::vector<LineFold::Folded> due = fold.Due(kMinute);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].lines, 20'000u - LineFold::kLinesPerKind);
  EXPECT_EQ(due[0].addresses, LineFold::kMaxAddresses);
  EXPECT_TRUE(due[0].moreAddresses);
}

}  // namespace
}  // namespace quibrano

// The measuring code is checked before it measures: a wrong percentile or a
// miscounted second would put a wrong figure in the table without a sign.
#include <gtest/gtest.h>

#include <cmath>

#include "httpclient.h"
#include "procstat.h"
#include "resultrows.h"
#include "scaletally.h"
#include "stats.h"
#include "tickseconds.h"
#include "websocketclient.h"

namespace quibrano::bench {
namespace {

TEST(Stats, NearestRankPercentilesAreSamples) {
  std::vector<double> samples;
  for (int i = 200; i >= 1; --i) samples.push_back(i);  // unsorted on purpose
  const Summary s = Summarize(samples);
  EXPECT_EQ(s.count, 200u);
  EXPECT_EQ(s.min, 1);
  EXPECT_EQ(s.median, 100);
  EXPECT_EQ(s.p99, 198);
  EXPECT_EQ(s.max, 200);
  EXPECT_DOUBLE_EQ(s.mean, 100.5);
}

TEST(Stats, SmallAndEmptySets) {
  EXPECT_EQ(Summarize({}).count, 0u);
  EXPECT_EQ(Summarize({}).p99, 0);
  const Summary one = Summarize({7});
  EXPECT_EQ(one.median, 7);
  EXPECT_EQ(one.p99, 7);
  // With fewer than a hundred samples the p99 is the largest.
  EXPECT_EQ(Summarize({1, 2, 3, 50}).p99, 50);
  EXPECT_EQ(Percentile({1, 2, 3}, 0), 1);
  EXPECT_EQ(Percentile({1, 2, 3}, 2), 3);  // held to 0..1
}

struct TickCase {
  const char* name;
  std::vector<double> ticks;  // wall-clock ms
  int64_t first, last;
  int64_t skipped, doubled;
  double minOffset, maxOffset;
};

class TickSecondsTest : public ::testing::TestWithParam<TickCase> {};

TEST_P(TickSecondsTest, CountsSecondsWithoutAndWithSeveralTicks) {
  const TickCase& c = GetParam();
  const TickAnalysis a = AnalyzeTicks(c.ticks, c.first, c.last);
  EXPECT_EQ(a.seconds, c.last - c.first + 1);
  EXPECT_EQ(a.skipped, c.skipped);
  EXPECT_EQ(a.doubled, c.doubled);
  EXPECT_DOUBLE_EQ(a.offsets.min, c.minOffset);
  EXPECT_DOUBLE_EQ(a.offsets.max, c.maxOffset);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TickSecondsTest,
    ::testing::Values(
        TickCase{"OnePerSecond", {10030, 11031, 12030, 13045}, 10, 13, 0, 0, 30, 45},
        // A free-running timer drifting late across a boundary: 12 is
        // skipped; drifting early: 11 gets two.
        TickCase{"DriftSkips", {10990, 11995, 13001}, 10, 13, 1, 0, 1, 995},
        TickCase{"DriftDoubles", {10010, 11003, 11998}, 10, 11, 0, 1, 3, 998},
        // Ticks outside the examined seconds do not count, even unsorted.
        TickCase{"OutsideIgnored", {9999, 12000, 10500, 11500}, 10, 11, 0, 0, 500, 500},
        TickCase{"ExactBoundaryBelongsToNewSecond", {10000, 11000}, 10, 11, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TickSeconds, NothingToExamine) {
  const TickAnalysis a = AnalyzeTicks({10030}, 11, 10);
  EXPECT_EQ(a.seconds, 0);
  EXPECT_EQ(a.skipped, 0);
}

TEST(ResultRows, NumbersUseAPointAndNoNegativeZero) {
  EXPECT_EQ(Fixed(1234.5678, 2), "1234.57");
  EXPECT_EQ(Fixed(-0.0001, 1), "0.0");
  EXPECT_EQ(Fixed(NAN, 1), "-");
  EXPECT_EQ(Fixed(INFINITY, 0), "inf");
}

TEST(ResultRows, RatioOnlyBetweenPositiveFigures) {
  EXPECT_EQ(RatioText(3, 2), "1.50x");
  EXPECT_EQ(RatioText(250, 10), "25.0x");
  EXPECT_EQ(RatioText(5000, 10), "500x");
  EXPECT_EQ(RatioText(0, 2), "-");
  EXPECT_EQ(RatioText(3, 0), "-");
  EXPECT_EQ(RatioText(3, NAN), "-");
}

TEST(ResultRows, ALineHasFiveFieldsWhateverTheTexts) {
  const Row row = NumberRow("a\tb", 2, NAN, 1, "ms", "x\ny");
  EXPECT_EQ(RowLine(row), "a b\t2.0 ms\t-\t-\tx y\n");
  EXPECT_EQ(RowLine({"f", "", "", "", ""}), "f\t-\t-\t-\t-\n");
}

TEST(ProcStat, CpuTimeAfterACommandWithBlanksAndParentheses) {
  const std::string stat = "4242 (quibrano (x) y) S 1 4242 4242 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 3 0";
  const auto seconds = CpuSecondsFromStat(stat, 100);
  ASSERT_TRUE(seconds.has_value());
  EXPECT_DOUBLE_EQ(*seconds, 3.0);
  EXPECT_FALSE(CpuSecondsFromStat("4242 quibrano S 1", 100).has_value());
  EXPECT_FALSE(CpuSecondsFromStat("4242 (q) S 1 2 3", 100).has_value());
}

TEST(ProcStat, MemoryFieldInMegabytes) {
  const std::string status = "Name:\tquibrano\nVmHWM:\t   51200 kB\nVmRSS:\t   40960 kB\n";
  EXPECT_EQ(MegabytesFromStatus(status, "VmRSS"), 40.0);
  EXPECT_EQ(MegabytesFromStatus(status, "VmHWM"), 50.0);
  EXPECT_FALSE(MegabytesFromStatus(status, "VmSwap").has_value());
  EXPECT_FALSE(MegabytesFromStatus("VmRSS:\t12 MB\n", "VmRSS").has_value());
}

TEST(ProcStat, VoluntarySwitchesNotTheInvoluntaryOnes) {
  const std::string status = "Name:\tquibrano\nvoluntary_ctxt_switches:\t2345\nnonvoluntary_ctxt_switches:\t17\n";
  EXPECT_EQ(VoluntarySwitchesFromStatus(status), 2345);
  EXPECT_EQ(VoluntarySwitchesFromStatus("nonvoluntary_ctxt_switches:\t17\n"), std::nullopt);
  EXPECT_EQ(VoluntarySwitchesFromStatus("voluntary_ctxt_switches:\tmany\n"), std::nullopt);
}

// The scale bench's tally decides "lost" and "doubled": a toggle is judged by
// the changes of its own relay's bit inside its window only.
struct ToggleCase {
  const char* name;
  std::vector<LineChange> line;
  std::vector<StateMessage> states;
  int flips, stateCount;
  double toByteMs, toStateMs;  // NaN: none
};

class TallyToggleTest : public ::testing::TestWithParam<ToggleCase> {};

TEST_P(TallyToggleTest, CountsTheRelaysOwnChangesInTheWindow) {
  // Relay 3 (bit 2) commanded on at 1000 ms; the window is 900..2000 ms.
  const ToggleCase& c = GetParam();
  const ToggleOutcome o = TallyToggle(c.line, c.states, 2, 1000, true, 900, 2000);
  EXPECT_EQ(o.flips, c.flips);
  EXPECT_EQ(o.states, c.stateCount);
  if (std::isnan(c.toByteMs)) {
    EXPECT_TRUE(std::isnan(o.toByteMs)) << o.toByteMs;
  } else {
    EXPECT_DOUBLE_EQ(o.toByteMs, c.toByteMs);
  }
  if (std::isnan(c.toStateMs)) {
    EXPECT_TRUE(std::isnan(o.toStateMs)) << o.toStateMs;
  } else {
    EXPECT_DOUBLE_EQ(o.toStateMs, c.toStateMs);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TallyToggleTest,
    ::testing::Values(
        ToggleCase{"Once", {{0, 0x01}, {1150, 0x05}}, {{1150.5, true}}, 1, 1, 150, 0.5},
        // Another relay's change in the same byte and before the window,
        // and a state for this relay from before the window, are not its.
        ToggleCase{"OthersAndBeforeIgnored", {{0, 0x00}, {500, 0x04}, {800, 0x00}, {1100, 0x02}, {1290, 0x06}},
                   {{820, false}, {1291, true}}, 1, 1, 290, 1},
        ToggleCase{"Lost", {{0, 0x00}, {1100, 0x01}}, {}, 0, 0, NAN, NAN},
        // Taken twice in two poll cycles: on, then off again.
        ToggleCase{"DoubledAcrossCycles", {{0, 0x00}, {1100, 0x04}, {1400, 0x00}}, {{1101, true}, {1401, false}},
                   2, 2, 100, 1},
        // Published before the board's thread read the byte: a negative
        // delay, not a missing state.
        ToggleCase{"StateAheadOfTheBoardsRead", {{0, 0x00}, {1200, 0x04}}, {{1199.5, true}}, 1, 1, 200, -0.5},
        // Changed, but to the wrong state (it was on already).
        ToggleCase{"WrongDirection", {{0, 0x04}, {1200, 0x00}}, {{1201, false}}, 1, 1, NAN, NAN}),
    [](const auto& info) { return std::string(info.param.name); });

struct MissedCase {
  const char* name;
  std::vector<double> gaps;
  int missed;
};

class MissedCyclesTest : public ::testing::TestWithParam<MissedCase> {};

TEST_P(MissedCyclesTest, CountsTheCyclesALateByteLeftOut) {
  EXPECT_EQ(MissedCycles(GetParam().gaps, 300), GetParam().missed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MissedCyclesTest,
    ::testing::Values(MissedCase{"OnTime", {300, 290, 310, 300}, 0},
                      // Late by less than half a cycle: the same cycle, late.
                      MissedCase{"LateButTaken", {300, 449, 151}, 0},
                      MissedCase{"OneLeftOut", {300, 600, 300}, 1},
                      MissedCase{"SeveralInOneGapAndAnother", {1210, 300, 620}, 3 + 1},
                      MissedCase{"Nothing", {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TallyToggle, RelayByteOfTheBoardsChangeLine) {
  EXPECT_EQ(RelayByteOfLine("relays 0x05: 1=on 2=off 3=on 4=off 5=off 6=off"), 0x05);
  EXPECT_EQ(RelayByteOfLine("relays 0x3f: 1=on 2=on 3=on 4=on 5=on 6=on"), 0x3F);
  EXPECT_EQ(RelayByteOfLine("device /dev/pts/4"), -1);
  EXPECT_EQ(RelayByteOfLine("relays 0x01: 1=on 2=off"), -1);
}

// The web bench's clients frame what they read themselves: a body cut short
// or two answers run together would put a wrong count in the table.
struct HttpCase {
  const char* name;
  std::string bytes;
  int status;          // 0: nothing taken
  std::string body;
  bool bad;
  size_t left;         // bytes left in the buffer afterwards; npos: all of them
};

class HttpAnswerTest : public ::testing::TestWithParam<HttpCase> {};

TEST_P(HttpAnswerTest, TakesOneWholeAnswer) {
  const HttpCase& c = GetParam();
  std::string buffer = c.bytes;
  bool bad = false;
  const auto a = TakeHttpAnswer(buffer, &bad);
  EXPECT_EQ(bad, c.bad);
  EXPECT_EQ(a.has_value(), c.status != 0);
  if (a) {
    EXPECT_EQ(a->status, c.status);
    EXPECT_EQ(a->body, c.body);
    EXPECT_EQ(a->wireBytes, c.bytes.size() - c.left);
  }
  EXPECT_EQ(buffer.size(), c.left == std::string::npos ? c.bytes.size() : c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpAnswerTest,
    ::testing::Values(
        HttpCase{"Whole", "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhello", 200, "hello", false, 0},
        HttpCase{"BodyNotYetIn", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", 0, "", false, std::string::npos},
        HttpCase{"HeadNotYetIn", "HTTP/1.1 200 OK\r\nContent-Len", 0, "", false, std::string::npos},
        // The second answer stays for the next call.
        HttpCase{"TwoRunTogether", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 204 No Content\r\n\r\n",
                 200, "ok", false, 27},
        HttpCase{"NoContentNeedsNoLength", "HTTP/1.1 204 No Content\r\nX: y\r\n\r\n", 204, "", false, 0},
        HttpCase{"LengthInOtherField", "HTTP/1.1 200 OK\r\nX-Content-Length: 2\r\n\r\nok", 0, "", true, std::string::npos},
        HttpCase{"Chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", 0, "", true,
                 std::string::npos},
        HttpCase{"NotHttp", "SSH-2.0-x\r\n", 0, "", true, std::string::npos}),
    [](const auto& info) { return std::string(info.param.name); });

struct FrameCase {
  const char* name;
  std::string bytes;
  bool taken;
  uint8_t opcode;
  size_t payload;  // its length
  bool bad;
  size_t left;
};

std::string FrameHead(uint8_t first, uint64_t length) {
  std::string h(1, static_cast<char>(first));
  if (length < 126) return h + static_cast<char>(length);
  const size_t bytes = length < 65536 ? 2 : 8;
  h += static_cast<char>(bytes == 2 ? 126 : 127);
  for (size_t i = bytes; i-- > 0;) h += static_cast<char>((length >> (8 * i)) & 0xFF);
  return h;
}

class WebSocketFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(WebSocketFrameTest, TakesOneWholeFrame) {
  const FrameCase& c = GetParam();
  std::string buffer = c.bytes;
  bool bad = false;
  const auto f = TakeWebSocketFrame(buffer, 100000, &bad);
  EXPECT_EQ(f.has_value(), c.taken);
  EXPECT_EQ(bad, c.bad);
  if (f) {
    EXPECT_EQ(f->opcode, c.opcode);
    EXPECT_EQ(f->payload.size(), c.payload);
  }
  EXPECT_EQ(buffer.size(), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebSocketFrameTest,
    ::testing::Values(FrameCase{"Short", FrameHead(0x81, 3) + "abc", true, 1, 3, false, 0},
                      FrameCase{"SixteenBitLength", FrameHead(0x81, 300) + std::string(300, 'x') + "\x81", true, 1, 300,
                                false, 1},
                      FrameCase{"SixtyFourBitLength", FrameHead(0x81, 70000) + std::string(70000, 'x'), true, 1, 70000,
                                false, 0},
                      FrameCase{"LengthNotYetIn", std::string("\x81\x7e\x01", 3), false, 0, 0, false, 3},
                      FrameCase{"PayloadNotYetIn", FrameHead(0x81, 300) + "abc", false, 0, 0, false, 4 + 3},
                      FrameCase{"Close", FrameHead(0x88, 2) + "\x03\xe8", true, 8, 2, false, 0},
                      FrameCase{"BeyondTheBound", FrameHead(0x82, 200000), false, 0, 0, true, 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WebSocketFrame, MaskedPayloadIsUnmasked) {
  std::string buffer = std::string("\x81\x83", 2) + std::string("\x01\x02\x03\x04", 4);
  buffer += static_cast<char>('a' ^ 1);
  buffer += static_cast<char>('b' ^ 2);
  buffer += static_cast<char>('c' ^ 3);
  bool bad = false;
  const auto f = TakeWebSocketFrame(buffer, 100, &bad);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->payload, "abc");
  EXPECT_TRUE(f->fin);
}

}  // namespace
}  // namespace quibrano::bench

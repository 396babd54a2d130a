// Where requests end, counted before anything else reads them: the bounds
// hold however the bytes are cut into reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "requestframer.h"

namespace quibrano {
namespace {

struct FrameCase {
  const char* name;
  std::string bytes;
  int reject;     // the answer the stream gets, 0 for none
  int completed;  // whole requests before the end or the fault
  bool midRequest;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

std::string Head(size_t fieldBytes) {
  std::string head = "GET / HTTP/1.1\r\nHost: x\r\n";
  const std::string prefix = "X-Pad: ";
  std::string line = prefix + std::string(fieldBytes - head.size() - prefix.size() - 4, 'a') + "\r\n";
  return head + line + "\r\n";
}

std::string Fields(size_t n) {
  std::string s = "GET / HTTP/1.1\r\n";
  for (size_t i = 0; i < n; ++i) s += "X-" + std::to_string(i) + ": 1\r\n";
  return s + "\r\n";
}

class FramerTest : public ::testing::TestWithParam<FrameCase> {};

// Fed whole, byte by byte and in uneven pieces, the verdict is the same.
TEST_P(FramerTest, SameVerdictHoweverCut) {
  const FrameCase& c = GetParam();
  for (size_t piece : {c.bytes.size(), size_t{1}, size_t{7}, size_t{4096}}) {
    RequestFramer framer;
    int reject = 0, completed = 0;
    for (size_t at = 0; at < c.bytes.size() && reject == 0; at += piece) {
      const FrameStep step = framer.Feed(std::string_view(c.bytes).substr(at, piece));
      reject = step.reject;
      completed += step.completed;
    }
    EXPECT_EQ(reject, c.reject) << "pieces of " << piece;
    EXPECT_EQ(completed, c.completed) << "pieces of " << piece;
    if (reject == 0) {
      EXPECT_EQ(framer.MidRequest(), c.midRequest) << "pieces of " << piece;
    }
  }
}

const std::string kPost = "POST /api/relays/1 HTTP/1.1\r\nContent-Length: 16\r\n\r\n{\"state\": \"on\"}\n";

INSTANTIATE_TEST_SUITE_P(
    Table, FramerTest,
    ::testing::Values(
        FrameCase{"Get", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 0, 1, false},
        FrameCase{"BareLineEnds", "GET / HTTP/1.1\nHost: x\n\n", 400, 0, false},
        FrameCase{"LeadingBlankLinesIgnored", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", 0, 1, false},
        FrameCase{"HalfAHead", "GET / HTTP/1.1\r\nHost:", 0, 0, true},
        FrameCase{"PostWithBody", kPost, 0, 1, false},
        FrameCase{"BodyNotYetWhole", kPost.substr(0, kPost.size() - 3), 0, 0, true},
        FrameCase{"Pipelined", kPost + "GET /api/state HTTP/1.1\r\n\r\n" + kPost, 0, 3, false},
        FrameCase{"HeadAtTheBound", Head(kMaxHeadBytes), 0, 1, false},
        FrameCase{"HeadOverTheBound", Head(kMaxHeadBytes + 1), 431, 0, false},
        FrameCase{"EndlessHeadWithoutBlankLine", "GET / HTTP/1.1\r\n" + std::string(100000, 'h'), 431, 0, false},
        FrameCase{"TenThousandFields", [] {
                    std::string s = "GET / HTTP/1.1\r\n";
                    for (int i = 0; i < 10000; ++i) s += "X-" + std::to_string(i) + ": 1\r\n";
                    return s + "\r\n";
                  }(),
                  431, 0, false},
        FrameCase{"BodyAtTheBound", "PUT /x HTTP/1.1\r\nContent-Length: 65536\r\n\r\n" + std::string(65536, 'b'), 0, 1,
                  false},
        FrameCase{"BodyOverTheBound", "PUT /x HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", 413, 0, false},
        FrameCase{"HundredMegabytes", "POST /x HTTP/1.1\r\nContent-Length: 104857600\r\n\r\n" + std::string(5000, 'b'),
                  413, 0, false},
        FrameCase{"LengthBeyondAnyNumber", "POST /x HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 400,
                  0, false},
        FrameCase{"TwoDifferentLengths", "POST /x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400,
                  0, false},
        FrameCase{"SameLengthTwice", "POST /x HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab", 400,
                  0, false},
        FrameCase{"FieldsAtTheBound", Fields(kMaxFields), 0, 1, false},
        FrameCase{"OneFieldOverTheBound", Fields(kMaxFields + 1), 431, 0, false},
        FrameCase{"VerticalTabInAValue", "GET / HTTP/1.1\r\nConnection: \vUpgrade\r\n\r\n", 400, 0, false},
        FrameCase{"FormFeedInAValue", "GET / HTTP/1.1\r\nUpgrade: websocket\f\r\n\r\n", 400, 0, false},
        FrameCase{"NulInAValue", std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 26), 400, 0, false},
        FrameCase{"BareCrInAValue", "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", 400, 0, false},
        FrameCase{"FieldTwice", "GET / HTTP/1.1\r\nUpgrade: h2c\r\nupgrade: websocket\r\n\r\n", 400, 0, false},
        FrameCase{"UpgradeToSomethingElse", "GET / HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n", 400, 0, false},
        FrameCase{"UpgradeWithoutConnection", "GET / HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", 400, 0, false},
        FrameCase{"SpaceBeforeTheColon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", 400, 0, false},
        FrameCase{"NegativeLength", "POST /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400, 0, false},
        FrameCase{"Chunked", "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 411, 0,
                  false},
        FrameCase{"NoRequestLine", "hello there\r\n\r\n", 400, 0, false},
        FrameCase{"NotHttp", "GET / SPDY/3\r\n\r\n", 400, 0, false},
        FrameCase{"FieldWithoutColon", "GET / HTTP/1.1\r\nno colon here\r\n\r\n", 400, 0, false},
        FrameCase{"FoldedField", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", 400, 0, false},
        FrameCase{"FaultAfterAGoodRequest", "GET / HTTP/1.1\r\n\r\nBAD\r\n\r\n", 400, 1, false}));

TEST(Framer, UpgradeEndsTheFramingAndKeepsItsHead) {
  RequestFramer framer;
  const FrameStep step = framer.Feed(
      "GET /api/live HTTP/1.1\r\nHost: x\r\nUpgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\n"
      "Origin: http://x\r\n\r\n\x81\x85 frames that are no HTTP");
  EXPECT_EQ(step.reject, 0);
  ASSERT_EQ(step.heads.size(), 1u);
  EXPECT_TRUE(step.heads[0].upgrade);
  EXPECT_EQ(step.heads[0].target, "/api/live");
  EXPECT_EQ(step.heads[0].Field("origin"), "http://x");
  EXPECT_TRUE(framer.Upgraded());
  EXPECT_EQ(framer.Feed(std::string(100000, 'x')).reject, 0);
}

TEST(Framer, ExpectContinueWaitsOnlyUntilTheBodyComes) {
  RequestFramer framer;
  framer.Feed("PUT /x HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  EXPECT_TRUE(framer.AwaitsContinue());
  EXPECT_EQ(framer.Feed("ab").completed, 0);
  EXPECT_FALSE(framer.AwaitsContinue());
  EXPECT_EQ(framer.Feed("cd").completed, 1);
  EXPECT_FALSE(framer.MidRequest());
}

}  // namespace
}  // namespace quibrano

// The link's ticks never wait for the board: what it answers to one tick is
// taken by the next. The test plays the board by hand on a pseudo-terminal
// and drives the ticks itself, so each answer comes after its tick has
// ended, as it does at 1200 baud.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "fakelinkview.h"
#include "pseudoterminal.h"
#include "relayword.h"
#include "runcontrol.h"
#include "seriallink.h"
#include "store.h"

namespace quibrano {
namespace {

using Bytes = std::vector<unsigned char>;
constexpr unsigned char kPoll = 0x73;
constexpr unsigned char kAck = 0x78;
constexpr int kBoundMs = 5000;

class LinkLate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(board_.ok());
    setenv("QUIBRANO_COM1", board_.slave().c_str(), 1);
    store.PortNumber = 1;
    BuildPortSpec(store);
    store.Modes(0) = IfK1;
    ASSERT_TRUE(serial_.Open());
  }
  void TearDown() override {
    serial_.Stop();
    unsetenv("QUIBRANO_COM1");
  }

  // One tick; it ends without the event loop, whatever the board does.
  void Tick() {
    serial_.Tick();
    ASSERT_FALSE(serial_.Busy()) << "the tick waits for the board";
  }
  // Ticks n times; the bytes they wrote, as the board received them (-1 for
  // a byte that never came).
  std::vector<int> Ticks(int n) {
    std::vector<int> written;
    for (int i = 0; i < n; ++i) {
      Tick();
      if (store.PollPhase != 0 && store.PollPhase != 2) continue;
      pollfd p{board_.master(), POLLIN, 0};
      const Bytes got = poll(&p, 1, kBoundMs) == 1 ? board_.Receive(0) : Bytes{};
      written.push_back(got.size() == 1 ? got[0] : -1);
    }
    return written;
  }
  // The board answers after the tick: the bytes are in the line before the
  // next one.
  void Answer(const Bytes& bytes) const {
    board_.Send(bytes);
    pollfd p{serial_.Port().PortDescriptor(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, kBoundMs), 1) << "the answer never reached the link";
  }

  testsupport::PseudoTerminal board_;
  Store store;
  FakeLinkView view_;
  SerialLink serial_{store, view_};
};

// The acknowledge came after the poll tick had ended; the input byte behind
// it is the next tick's, so a contact accepted there reaches the relay byte
// two ticks after the poll, as when the answer came within the poll tick.
TEST_F(LinkLate, AnAnswerAfterItsTickIsTakenByTheNextAndAnInputStillMakesTheCyclesRelayByte) {
  EXPECT_EQ(Ticks(6), (std::vector<int>{0x00, kPoll}));  // phases 1 to 5, then the poll
  for (int cycle = 1; cycle <= 2; ++cycle) {
    SCOPED_TRACE("answered cycle " + std::to_string(cycle));
    Answer({kAck, 0x00});  // K1 and K2 closed
    Ticks(1);              // phase 1
    EXPECT_TRUE(store.AdapterAnswered);
    EXPECT_EQ(store.Debounce, cycle == 1 ? 1 : 100) << "the byte behind the acknowledge is this tick's";
    EXPECT_EQ(store.K1Closed, cycle == 2);
    EXPECT_EQ(Ticks(5), (std::vector<int>{cycle == 2 ? 0x01 : 0x00, kPoll})) << "relay 1 follows K1";
    EXPECT_EQ(view_.adapterStatus, "Adapter  connected");
  }
}

// A board found silent at the end of the first cycle without an answer, as
// before; an answer that comes just before the next poll still counts for
// the cycle it came in.
TEST_F(LinkLate, ACycleIsJudgedByTheAnswersThatCameInIt) {
  Ticks(6);
  Ticks(5);
  Answer({kAck, 0x03});  // late in the cycle, before the poll tick
  EXPECT_EQ(Ticks(1), std::vector<int>{kPoll});
  EXPECT_EQ(view_.adapterStatus, "Adapter  connected");

  // Silent from here: the cycle that just began gets no answer.
  Ticks(5);
  EXPECT_EQ(view_.adapterStatus, "Adapter  connected");
  EXPECT_EQ(Ticks(1), std::vector<int>{kPoll});
  EXPECT_EQ(view_.adapterStatus, "Adapter  not connected") << "found at the end of its cycle";
}

}  // namespace
}  // namespace quibrano

// The remote server over real loopback TCP: greeting, commands, logins, the
// drop sequence, the port rules and closing.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "remotetesting.h"
#include "parseinteger.h"
#include "secondtick.h"

namespace quibrano {
namespace {

using testing::Client;
using testing::FreePort;
using testing::ServerFixture;
using testing::WaitUntil;

// The slot reads the indicator each time data arrives on the client socket, so the flag shows
// whether the indicator was already green when the greeting came in, not merely by the time
// Greeted() returns.
TEST_F(ServerFixture, GreetsEveryClientAfterTurningTheIndicatorGreen) {
  EXPECT_FALSE(view.IndicatorGreen());
  Client a(port);
  bool greenAtGreeting = false;
  QObject::connect(&a.socket(), &QTcpSocket::readyRead, [&] { greenAtGreeting = view.IndicatorGreen(); });
  ASSERT_TRUE(a.Greeted()) << a.last();
  EXPECT_TRUE(greenAtGreeting);
  // The second client comes from the fixture's Connect(), which hands back a pointer, hence b->
  // below.
  auto b = Connect();
  EXPECT_EQ(server.ConnectionCount(), 2);
  // Green while any client is connected: one of two leaving changes nothing.
  b->Leave();
  // The server learns of the leave only once the event loop delivers the disconnect, so the count
  // is polled rather than checked at once.
  ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 1; }));
  EXPECT_TRUE(view.IndicatorGreen());
  // Connections that never logged in leave RemoteState at Idle, whatever the connection count.
  EXPECT_EQ(store.RemoteState, Idle);
  a.Leave();
  // The last client leaving turns the indicator off and empties the connection list.
  ASSERT_TRUE(WaitUntil([&] { return !view.IndicatorGreen(); }));
  EXPECT_EQ(server.ConnectionCount(), 0);
}

TEST_F(ServerFixture, ListensOnIPv6AsWellAsIPv4) {
  QTcpServer probe;
  // A probe server on the IPv6 loopback tells whether the machine can use IPv6 at all; it is
  // closed at once so it holds no port.
  if (!probe.listen(QHostAddress::LocalHostIPv6, 0)) GTEST_SKIP() << "no IPv6 on this machine";
  probe.close();
  // Same fixture port, reached only through the IPv6 loopback address.
  Client a(port, QHostAddress(QHostAddress::LocalHostIPv6));
  EXPECT_TRUE(a.Greeted()) << a.last();
}

// One row: the password, the word before, then message / reply / word after.
struct Step {
  // Text written to the server as one send.
  std::string send;
  // Text the server is expected to answer; empty where no answer is wanted.
  std::string reply;
  // RelayWord expected in the store after the step; the failure message prints it right after the
  // reply text.
  int word;
};
struct ProtocolCase {
  // Also used as the generated test name by the lambda at the end of INSTANTIATE_TEST_SUITE_P.
  std::string name;
  std::string password;
  // Stored into RelayWord before the client connects, so it is the word "repeat" reports before
  // anything is switched.
  uint8_t startWord;
  std::vector<Step> steps;
  // RemoteState expected once every step has run.
  int32_t endState;
};
// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const ProtocolCase& c, std::ostream* os) { *os << c.name; }

class ProtocolTable : public ServerFixture, public ::testing::WithParamInterface<ProtocolCase> {};

TEST_P(ProtocolTable, AnswersAndSetsRelaysAsTheMessageSays) {
  const ProtocolCase& c = GetParam();
  // Both are set before Connect() so the server uses them from the first message on.
  store.Password = c.password;
  store.RelayWord = c.startWord;
  auto client = Connect();
  for (const Step& step : c.steps) {
    // ASSERT stops the case at the first failing step, since each later step relies on the login
    // and word left by the earlier ones.
    ASSERT_TRUE(Exchange(*client, step.send, step.reply, step.word))
        << "sent \"" << step.send << "\", got \"" << client->last() << "\", wanted \"" << step.reply
        << step.word << '"';
  }
  EXPECT_EQ(store.RemoteState, c.endState);
}

// Worked numbers from the rows: a logged-in "-1" gives 255 and "256" gives 0, the low eight bits
// of the number; "12abc" sets 12, while "hello" and "repeat\r\n" contain no digits and leave 7.
// "Pass:" is case-sensitive and a line end is part of the text, so "Pass:secret\r\n" is refused.
// Each receive is one message: "Pass:se" then "cret" is a failed login followed by a digitless
// text, and "repeatrepeat" is one unknown text.
INSTANTIATE_TEST_SUITE_P(
    Messages, ProtocolTable,
    ::testing::Values(
        ProtocolCase{"RepeatNeedsNoLogin", "secret", 0, {{"repeat", "0", 0}}, Idle},
        ProtocolCase{"RepeatGivesTheWholeWord", "secret", 195, {{"repeat", "195", 195}}, Idle},
        ProtocolCase{"RightPasswordLetsNumbersSetRelays",
                     "secret",
                     0,
                     {{"Pass:secret", "legal", 0}, {"63", "", 63}, {"-1", "", 255}, {"256", "", 0}},
                     LoggedIn},
        ProtocolCase{"NumbersWithoutLoginAreIgnored", "secret", 5, {{"63", "", 5}, {"-1", "", 5}}, Idle},
        ProtocolCase{"WrongPasswordIsRefused", "secret", 0, {{"Pass:wrong", "nolegal", 0}, {"63", "", 0}}, Idle},
        ProtocolCase{"EmptyPasswordLogsInWithPassAlone", "", 0, {{"Pass:", "legal", 0}, {"7", "", 7}}, LoggedIn},
        ProtocolCase{"PasswordWithLineEndIsRefused",
                     "secret",
                     0,
                     {{"Pass:secret\r\n", "nolegal", 0}, {"63", "", 0}},
                     Idle},
        ProtocolCase{"AnyOtherPaTextIsRefused", "secret", 9, {{"Papa", "nolegal", 9}, {"Pa", "nolegal", 9}}, Idle},
        ProtocolCase{"WrongPasswordKeepsTheLogin",
                     "secret",
                     0,
                     {{"Pass:secret", "legal", 0}, {"Pass:nope", "nolegal", 0}, {"12", "", 12}},
                     LoggedIn},
        ProtocolCase{"RepeatWithLineEndIsIgnoredWithoutLogin", "secret", 7, {{"repeat\r\n", "", 7}}, Idle},
        // Only a number switches: a text without digits leaves the relays.
        ProtocolCase{"RepeatWithLineEndSwitchesNothingWhenLoggedIn",
                     "secret",
                     7,
                     {{"Pass:secret", "legal", 7}, {"repeat\r\n", "", 7}, {"hello", "", 7}, {"63\r\n", "", 63}},
                     LoggedIn},
        ProtocolCase{"LowerCasePassIsNotALogin",
                     "secret",
                     7,
                     {{"pass:secret", "", 7}, {"Pass:secret", "legal", 7}, {"pass:secret", "", 7}, {"12abc", "", 12}},
                     LoggedIn},
        ProtocolCase{"TwoRepeatsInOneReceiveAreOneUnknownText", "secret", 7, {{"repeatrepeat", "", 7}}, Idle},
        ProtocolCase{"AMessageSplitOverTwoReceivesIsTwoTexts",
                     "secret",
                     0,
                     {{"Pass:se", "nolegal", 0}, {"cret", "", 0}},
                     Idle}),
    [](const ::testing::TestParamInfo<ProtocolCase>& info) { return info.param.name; });

// A login belongs to the connection that made it.
TEST_F(ServerFixture, AnotherClientCannotUseALogin) {
  // Two clients connect, but only a logs in.
  store.Password = "secret";
  auto a = Connect();
  auto b = Connect();
  ASSERT_TRUE(Exchange(*a, "Pass:secret", "legal", 0));
  // b shares the server with the logged-in a, yet its number is ignored and the word stays 0.
  EXPECT_TRUE(Exchange(*b, "63", "", 0)) << "a client at the same time: " << b->last();
  EXPECT_TRUE(Exchange(*a, "3", "", 3));

  a->Leave();
  ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 1; }));
  // With a gone, no remaining connection is logged in, so the state falls back to Idle.
  EXPECT_EQ(store.RemoteState, Idle);
  auto c = Connect();
  // A client arriving after a left gets no login either; the word stays at 3, set by a.
  EXPECT_TRUE(Exchange(*c, "63", "", 3)) << "a later client: " << c->last();
  EXPECT_TRUE(Exchange(*b, "63", "", 3)) << "the client that stayed: " << b->last();
}

// RemoteState stays LoggedIn while at least one connection holds a login, and drops to Idle only
// when the last of them has gone.
TEST_F(ServerFixture, LoginStateShowsWhileAnyConnectionIsLoggedIn) {
  store.Password = "pw";
  auto a = Connect();
  auto b = Connect();
  ASSERT_TRUE(Exchange(*a, "Pass:pw", "legal", 0));
  ASSERT_TRUE(Exchange(*b, "Pass:pw", "legal", 0));
  a->Leave();
  ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 1; }));
  EXPECT_EQ(store.RemoteState, LoggedIn);
  b->Leave();
  ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 0; }));
  EXPECT_EQ(store.RemoteState, Idle);
}

// The drop sequence: the second tick says when the server closes.
class DropSequence : public ServerFixture {
 protected:
  // The helper closes the server only at the tick whose result asks for it, so each test controls
  // exactly when a close may happen.
  void SecondTick() {
    if (quibrano::SecondTick(store, history).closeServer) server.Close();
  }
  // Kept for the whole test, so consecutive SecondTick calls share their history.
  TickHistory history;
};

// A connected client that never sends anything holds the drop open: ticks alone never close the
// server.
TEST_F(DropSequence, SilentClientKeepsTheServerOpen) {
  auto a = Connect();
  SwitchOff();
  EXPECT_EQ(store.RemoteState, DropRequested);
  for (int i = 0; i < 3; ++i) SecondTick();
  EXPECT_EQ(store.RemoteState, DropRequested);
  EXPECT_TRUE(server.IsListening());
  // The server keeps listening, so a new client is still let in during the drop.
  auto b = Connect();  // still greeted
  EXPECT_EQ(a->socket().state(), QAbstractSocket::ConnectedState);
}

// During a drop each client's next message is answered "nolegal" once; after that nothing is
// answered or switched, and the server closes at the first tick after the last client leaves.
TEST_F(DropSequence, EveryClientIsRefusedOnceAndTheLastToLeaveClosesTheServer) {
  store.Password = "secret";
  auto a = Connect();
  auto b = Connect();
  ASSERT_TRUE(Exchange(*a, "Pass:secret", "legal", 0));
  SwitchOff();
  ASSERT_EQ(store.RemoteState, DropRequested);
  EXPECT_TRUE(server.IsListening());

  // The drop ends the login: the next message is refused whatever it says.
  ASSERT_TRUE(Say(*a, "63"));
  EXPECT_TRUE(a->Expect("nolegal")) << a->last();
  // Refused is reached only once every connected client has had its refusal.
  EXPECT_EQ(store.RemoteState, DropRequested) << "b has not been refused yet";
  EXPECT_EQ(store.RelayWord, 0);
  ASSERT_TRUE(Say(*b, "Pass:secret"));
  EXPECT_TRUE(b->Expect("nolegal")) << b->last();
  EXPECT_EQ(store.RemoteState, Refused);
  // After the refusal both clients are silent listeners: these numbers switch nothing, and the
  // final checks show they got no answer either.
  ASSERT_TRUE(Say(*a, "63"));
  ASSERT_TRUE(Say(*b, "63"));
  EXPECT_EQ(store.RelayWord, 0);

  a->Leave();
  ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 1; }));
  // One client is still connected, so this tick must not close the server.
  SecondTick();
  EXPECT_TRUE(server.IsListening()) << "b is still connected";
  EXPECT_TRUE(view.IndicatorGreen());
  b->Leave();
  // The last leave, not a tick, moves the state to ClosePending and turns the indicator off; the
  // server keeps listening until the next tick.
  ASSERT_TRUE(WaitUntil([&] { return store.RemoteState == ClosePending; }));
  EXPECT_FALSE(view.IndicatorGreen());
  EXPECT_TRUE(server.IsListening());

  // The tick in ClosePending closes the server and ends the drop at Idle.
  SecondTick();
  EXPECT_EQ(store.RemoteState, Idle);
  EXPECT_FALSE(server.IsListening());
  // The refusal texts were already consumed by Expect, so an empty buffer means nothing more was
  // sent.
  EXPECT_EQ(a->received(), "") << "nothing after the refusal";
  EXPECT_EQ(b->received(), "");
}

// A client that leaves without a word ends the drop as well.
TEST_F(DropSequence, SilentLeaveClosesTheServerOnTheNextTick) {
  auto a = Connect();
  SwitchOff();
  a->Leave();
  ASSERT_TRUE(WaitUntil([&] { return store.RemoteState == ClosePending; }));
  EXPECT_TRUE(server.IsListening());
  SecondTick();
  EXPECT_EQ(store.RemoteState, Idle);
  EXPECT_FALSE(server.IsListening());
  // Nothing listens any more, so the late client is disconnected without a greeting.
  Client late(port);
  EXPECT_TRUE(late.WaitDisconnected());
  EXPECT_EQ(late.received(), "");
}

// A client arriving once the last one has gone is greeted, refused at its
// next message, and the close waits for it too.
TEST_F(DropSequence, AClientArrivingDuringTheDropIsRefusedAndWaitedFor) {
  store.Password = "pw";
  auto a = Connect();
  SwitchOff();
  a->Leave();
  ASSERT_TRUE(WaitUntil([&] { return store.RemoteState == ClosePending; }));
  // A new arrival while ClosePending puts the state back to DropRequested, so the close now waits
  // for it too.
  auto b = Connect();
  EXPECT_EQ(store.RemoteState, DropRequested);
  ASSERT_TRUE(Say(*b, "Pass:pw"));
  EXPECT_TRUE(b->Expect("nolegal")) << b->last();
  ASSERT_TRUE(Say(*b, "5"));
  EXPECT_EQ(store.RelayWord, 0);
  // b is still connected, so this tick leaves the server open.
  SecondTick();
  EXPECT_TRUE(server.IsListening());
  b->Leave();
  ASSERT_TRUE(WaitUntil([&] { return store.RemoteState == ClosePending; }));
  SecondTick();
  EXPECT_FALSE(server.IsListening());
}

// While the drop runs, the window hears how many clients it waits for, and
// the journal says so when it starts and when the last one has left.
TEST_F(DropSequence, TheWindowAndTheJournalSayWhatTheDropWaitsFor) {
  // The log is captured from here on, so the switch-off message below lands in it.
  testing::RemoteLog log;
  auto a = Connect();
  auto b = Connect();
  EXPECT_EQ(view.dropWaiting, 0);
  SwitchOff();
  // The window is told the number of clients connected at switch-off, here 2.
  EXPECT_EQ(view.dropWaiting, 2);
  EXPECT_TRUE(log.Has({"Remote switched off: the server stays open until its 2 connected clients have left"}))
      << log.All();
  auto c = Connect();
  // A client arriving during the drop raises the count, from 2 to 3.
  EXPECT_EQ(view.dropWaiting, 3);
  a->Leave();
  c->Leave();
  // Two of three have left, so the window waits for one.
  ASSERT_TRUE(WaitUntil([&] { return view.dropWaiting == 1; }));
  b->Leave();
  ASSERT_TRUE(WaitUntil([&] { return store.RemoteState == ClosePending; }));
  // Reaching ClosePending clears the count to 0 and writes the closing line to the journal.
  EXPECT_EQ(view.dropWaiting, 0);
  EXPECT_TRUE(log.Has({"every client has left after Remote was switched off: the server closes"})) << log.All();
  SecondTick();
  EXPECT_FALSE(server.IsListening());
  EXPECT_EQ(view.dropWaiting, 0);
}

// Ticked again during the drop: the drop goes on, and when it closes the
// server, the server opens again at once on the stored port.
TEST_F(DropSequence, SwitchingOnAgainOnTheSamePortReopensWhenTheDropEnds) {
  store.Password = "pw";
  auto a = Connect();
  SwitchOff();
  // Switching on during a drop does not cancel it: the server stays open, still in DropRequested,
  // and the client is still refused.
  SwitchOn();
  EXPECT_EQ(view.switchedOff, 0);
  EXPECT_TRUE(server.IsListening());
  EXPECT_EQ(store.RemoteState, DropRequested);
  ASSERT_TRUE(Say(*a, "repeat"));
  EXPECT_TRUE(a->Expect("nolegal"));
  a->Leave();
  ASSERT_TRUE(WaitUntil([&] { return store.RemoteState == ClosePending; }));
  SecondTick();
  EXPECT_EQ(store.RemoteState, Idle);
  // When the drop's close comes, the server opens again at once, on the same port and with the
  // switch on.
  EXPECT_TRUE(server.IsListening());
  EXPECT_EQ(server.ListeningPort(), port);
  EXPECT_TRUE(view.remoteSwitch);
  auto b = Connect();
  // The new connection can log in, so no refusal outlives the drop.
  EXPECT_TRUE(Exchange(*b, "Pass:pw", "legal", 0)) << "the drop is over: " << b->last();
}

TEST_F(DropSequence, SwitchingOnAgainOnAnotherPortFailsAndEndsTheDrop) {
  auto a = Connect();
  SwitchOff();
  // A different free port is stored before switching on again while the drop still runs.
  store.RemotePort = std::to_string(FreePort());
  SwitchOn();
  // The failed switch-on counts one switch-off, ends the drop at Idle and disconnects the client.
  EXPECT_EQ(view.switchedOff, 1);
  EXPECT_FALSE(view.remoteSwitch);
  EXPECT_FALSE(server.IsListening());
  EXPECT_FALSE(view.IndicatorGreen());
  EXPECT_EQ(store.RemoteState, Idle);
  EXPECT_TRUE(a->WaitDisconnected());
  // The next switch-on starts afresh: no refusal left over.
  port = static_cast<uint16_t>(ParseInteger(store.RemotePort));
  SwitchOn();
  ASSERT_TRUE(server.IsListening());
  auto b = Connect();
  EXPECT_TRUE(Exchange(*b, "repeat", "", 0)) << b->last();
}

// With no client to wait for, switching off closes the server at once instead of starting a drop.
TEST_F(ServerFixture, SwitchingOffWithNoClientClosesAtOnce) {
  SwitchOff();
  EXPECT_FALSE(server.IsListening());
  EXPECT_EQ(store.RemoteState, Idle);
  Client late(port);
  EXPECT_TRUE(late.WaitDisconnected());
  EXPECT_EQ(late.received(), "");
}

// With the switch off (a drop running), a close drops every client and
// ends the drop.
TEST_F(ServerFixture, CloseDropsEveryClient) {
  auto a = Connect();
  auto b = Connect();
  SwitchOff();
  ASSERT_EQ(store.RemoteState, DropRequested);
  // An explicit close during a drop ends it at Idle and drops every client without waiting for
  // them.
  server.Close();
  EXPECT_EQ(store.RemoteState, Idle);
  EXPECT_FALSE(server.IsListening());
  EXPECT_EQ(server.ConnectionCount(), 0);
  EXPECT_FALSE(view.IndicatorGreen());
  EXPECT_TRUE(a->WaitDisconnected());
  EXPECT_TRUE(b->WaitDisconnected());
  Client late(port);
  EXPECT_TRUE(late.WaitDisconnected());
  // Nothing listens on the port any more, so the late client is refused at the TCP level.
  EXPECT_EQ(late.socket().error(), QAbstractSocket::ConnectionRefusedError);
}

TEST_F(ServerFixture, ReleaseClosesAndIgnoresTheSwitchAfterwards) {
  auto a = Connect();
  // After Release the server stays closed: a later switch-on opens nothing.
  server.Release();
  EXPECT_FALSE(server.IsListening());
  EXPECT_TRUE(a->WaitDisconnected());
  SwitchOn();
  EXPECT_FALSE(server.IsListening());
}

// Port texts outside 1..65535 take the failure path: no message, the
// server closed, the switch back off. 70000 must not open 4464.
class BadPort : public ServerFixture, public ::testing::WithParamInterface<std::string> {};

// Switching off first makes SwitchOn a fresh open with the bad text; ListeningPort() reads 0 while
// nothing listens.
TEST_P(BadPort, SwitchGoesBackOffAndNothingListens) {
  SwitchOff();
  store.RemotePort = GetParam();
  SwitchOn();
  EXPECT_FALSE(server.IsListening());
  EXPECT_FALSE(view.remoteSwitch);
  EXPECT_EQ(view.switchedOff, 1);
  EXPECT_EQ(server.ListeningPort(), 0);
}

// Worked numbers: 70000 and 65536 exceed 65535, and "4294967297" is 2^32+1, which truncated to 32
// bits would be 1; each must be refused as a whole, not reduced to a port in range.
INSTANTIATE_TEST_SUITE_P(Texts, BadPort, ::testing::Values("", "abc", "0", "70000", "65536", "-1", "4294967297"));

TEST_F(ServerFixture, PortInUseFailsTheSameWayAndSaysWhy) {
  SwitchOff();
  QTcpServer other;
  // Listening on port 0 takes a free port, and the server is then pointed at that busy port.
  ASSERT_TRUE(other.listen(QHostAddress::Any, 0));
  store.RemotePort = std::to_string(other.serverPort());
  testing::RemoteLog log;
  SwitchOn();
  EXPECT_FALSE(server.IsListening());
  EXPECT_FALSE(view.remoteSwitch);
  EXPECT_EQ(view.switchedOff, 1);
  // The journal names the port, says it is busy, and reports the switch going off.
  EXPECT_TRUE(log.Has({"cannot listen on port " + store.RemotePort, "the port is busy", "switched off"})) << log.All();
}

// The program without a window: the switch stays on and the open is tried
// again until the port is free.
TEST_F(ServerFixture, RetryModeKeepsTheSwitchOnAndOpensOnceThePortIsFree) {
  SwitchOff();
  auto other = std::make_unique<QTcpServer>();
  ASSERT_TRUE(other->listen(QHostAddress::Any, 0));
  store.RemotePort = std::to_string(other->serverPort());
  // With retry on, a busy port keeps the switch on and schedules another attempt instead of
  // switching off.
  server.SetRetryOpen(true);
  testing::RemoteLog log;
  SwitchOn();
  EXPECT_FALSE(server.IsListening());
  EXPECT_TRUE(server.RetryPending());
  EXPECT_TRUE(view.remoteSwitch);
  EXPECT_EQ(view.switchedOff, 0);
  EXPECT_TRUE(log.Has({"the port is busy", "trying again every 5 s"})) << log.All();
  // Destroying the other server frees the port for the next retry.
  other.reset();
  port = static_cast<uint16_t>(ParseInteger(store.RemotePort));
  // The wait allows one full retry interval plus 3000 ms of slack.
  ASSERT_TRUE(WaitUntil([&] { return server.IsListening(); }, RemoteServer::kRetryOpenMs + 3000));
  EXPECT_EQ(server.ListeningPort(), ParseInteger(store.RemotePort));
  EXPECT_FALSE(server.RetryPending());
  auto a = Connect();
}

TEST_F(ServerFixture, SwitchingOffStopsTheRetries) {
  SwitchOff();
  QTcpServer other;
  ASSERT_TRUE(other.listen(QHostAddress::Any, 0));
  store.RemotePort = std::to_string(other.serverPort());
  server.SetRetryOpen(true);
  SwitchOn();
  ASSERT_TRUE(server.RetryPending());
  // Switching off cancels the pending retry, so freeing the port afterwards opens nothing; qWait
  // runs the event loop for 50 ms meanwhile.
  SwitchOff();
  EXPECT_FALSE(server.RetryPending());
  other.close();
  QTest::qWait(50);
  EXPECT_FALSE(server.IsListening());
}

TEST_F(ServerFixture, ListenAddressLimitsWhereTheServerListens) {
  SwitchOff();
  // The server listens only on the IPv4 loopback, so the IPv6 client below finds nothing and
  // receives no greeting.
  server.SetListenAddress("127.0.0.1");
  SwitchOn();
  ASSERT_TRUE(server.IsListening());
  auto a = Connect();
  QTcpServer probe;
  if (probe.listen(QHostAddress::LocalHostIPv6, 0)) {
    probe.close();
    Client v6(port, QHostAddress(QHostAddress::LocalHostIPv6));
    EXPECT_TRUE(v6.WaitDisconnected());
    EXPECT_EQ(v6.received(), "");
  }
  a->Leave();
  // Waiting for zero connections makes the following SwitchOff close at once instead of starting a
  // drop.
  ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 0; }));
  SwitchOff();
  // A text that is not an IP address makes the switch-on fail, switch back off and say why in the
  // journal.
  server.SetListenAddress("no address");
  testing::RemoteLog log;
  SwitchOn();
  EXPECT_FALSE(server.IsListening());
  EXPECT_FALSE(view.remoteSwitch);
  EXPECT_TRUE(log.Has({"\"no address\" is not an IP address"})) << log.All();
}

TEST_F(ServerFixture, EmptyPasswordIsWarnedAboutAtOpen) {
  SwitchOff();
  store.Password = "";
  testing::RemoteLog log;
  SwitchOn();
  // An empty password still opens the server, but the journal warns about it.
  EXPECT_TRUE(log.Has({"password is empty", "anyone"})) << log.All();
}

// Logins, failures and lockouts are reported with the peer's address.
TEST_F(ServerFixture, LoginsAndFailuresAreLoggedWithThePeerAddress) {
  store.Password = "pw";
  testing::RemoteLog log;
  auto a = Connect(QHostAddress("127.0.0.7"));
  const std::string peer = "127.0.0.7:" + std::to_string(a->socket().localPort());
  ASSERT_TRUE(Exchange(*a, "Pass:pw", "legal", 0));
  // Five failed logins, even after a successful one, are enough for the journal to report a 60 s
  // lockout for this peer.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Say(*a, "Pass:no"));
  EXPECT_TRUE(log.Has({peer, "connected"})) << log.All();
  EXPECT_TRUE(log.Has({peer, "logged in"})) << log.All();
  EXPECT_TRUE(log.Has({peer, "login failed"})) << log.All();
  EXPECT_TRUE(log.Has({peer, "locked out for 60 s"})) << log.All();
  a->Leave();
  // The disconnect line is written only once the server notices the leave, so the log is polled.
  ASSERT_TRUE(WaitUntil([&] { return log.Has({peer, "disconnected"}); })) << log.All();
}

TEST_F(ServerFixture, PortIsReadAfreshAtEverySwitchOn) {
  SwitchOff();
  const uint16_t next = FreePort();
  // The port text is parsed again at each switch-on, and a leading space is accepted.
  store.RemotePort = " " + std::to_string(next);
  SwitchOn();
  EXPECT_TRUE(server.IsListening());
  EXPECT_EQ(server.ListeningPort(), next);
  EXPECT_EQ(view.switchedOff, 0);
}

}  // namespace
}  // namespace quibrano

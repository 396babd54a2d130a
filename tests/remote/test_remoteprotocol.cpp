// The protocol class alone, driven by tables of events: connects, messages,
// leaves, the Remote switch, second ticks and the clock; replies, the shared
// state, the indicator, listening and the switch come out.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "clock.h"
#include "remoteprotocol.h"
#include "secondtick.h"
#include "store.h"

namespace quibrano {
namespace {

// Port the fixture writes into store.RemotePort and that Busy steps mark as taken; kOtherPort is
// the next port up, so re-ticking with it asks for a port other than the one still listening.
constexpr int kPort = 26535;

// The sockets and the window as the protocol sees them.
class Harness : public RemoteSockets, public RemoteView {
 public:
  // The harness is both the sockets and the view for the protocol, so every open, close and
  // indicator change the protocol makes lands in the fields below, where the tests read it.
  explicit Harness(Store& store) : protocol(store, *this, *this) {}

  // A port in busy fails with the same reason text the retry test expects in OpenResult::why;
  // otherwise the port is recorded, so listeningOn != 0 is the harness's own record of listening,
  // checked against protocol.Listening() in Expect steps.
  bool Listen(uint16_t port, std::string& why) override {
    if (busy.contains(port)) {
      why = "address in use";
      return false;
    }
    listeningOn = port;
    return true;
  }
  // Resetting to 0 is what makes an Expect step see the harness as no longer listening.
  void StopListening() override { listeningOn = 0; }
  // Evicted or dropped connections are collected here; the eviction test checks that id 3 shows
  // up.
  void CloseConnection(ConnectionId id) override { closed.insert(id); }

  // The indicator is green while at least one client is connected; Expect steps compare it after
  // leaves and drops.
  void ShowClients(int connected) override { green = connected > 0; }
  // When the protocol unticks the Remote switch itself, the box is cleared and the protocol is
  // then told, the same order as a user unticking it through SetBox.
  void SwitchRemoteOff() override {
    box = false;
    protocol.SwitchedOff();
  }

  // The box is set before the protocol is told, so a failure inside SwitchedOn that calls
  // SwitchRemoteOff leaves the box false, as the BusyPortUnticks case expects; the OpenResult is
  // ignored here.
  void SetBox(bool on) {
    box = on;
    if (on)
      protocol.SwitchedOn();
    else
      protocol.SwitchedOff();
  }

  // Declared first, so it is built before the fields it reports into; the tests only call it once
  // the whole harness exists.
  RemoteProtocol protocol;
  std::set<uint16_t> busy;
  std::set<ConnectionId> closed;
  uint16_t listeningOn = 0;
  bool green = false;
  bool box = false;
};

class ProtocolFixture : public ::testing::Test {
 protected:
  // Every test starts at noon of day 45000 on the fake clock, which is installed globally so
  // lockouts and ticks run on it, with password "pw", and with the box ticked, so the protocol is
  // already listening on kPort.
  void SetUp() override {
    store.Password = "pw";
    store.RemotePort = std::to_string(kPort);
    clock.Set({.day = 45000, .ms = 12 * 3600 * 1000});
    SetClock(&clock);
    h.SetBox(true);
    ASSERT_TRUE(h.protocol.Listening());
  }
  // The global clock is unhooked before the fixture's FakeClock is destroyed, so nothing is left
  // pointing at it.
  void TearDown() override {
    SetClock(nullptr);
  }

  // The reply; a relay word asked for is applied, as the controller does.
  std::string Say(ConnectionId id, const std::string& text) {
    // Without applying relayWord, the RelayWord checks in the tables would only ever see the
    // case's start word.
    const ReceiveResult result = h.protocol.Receive(id, text);
    if (result.relayWord) store.RelayWord = *result.relayWord;
    return result.reply;
  }
  // Asserts the plain greeting; the default address keeps tests that do not care about addresses
  // on one record.
  void Connect(ConnectionId id, const std::string& address = "192.0.2.1") {
    ASSERT_EQ(h.protocol.Connect(id, address).greeting, "connect");
  }

  // Member order matters: store comes before h, which takes it by reference, and history must
  // outlive every SecondTick call made in the table test.
  FakeClock clock;
  Store store;
  TickHistory history;
  Harness h{store};
};

// --- The switch-off, the drop and numbers, as tables ------------------------

struct Step {
  enum Kind { Connect, Say, Leave, On, Off, Tick, Port, Busy, Expect } kind = Expect;
  ConnectionId id = 0;
  std::string text;
  std::string reply;
  // Busy steps reuse word as well: 1 marks kPort busy, 0 frees every port.
  int word = -1;  // with Say: RelayWord afterwards; -1 unchecked
  // The state and the three flags are read only by Expect steps.
  int32_t state = 0;
  bool listening = false, box = false, green = false;
};
Step Make(Step::Kind kind, ConnectionId id = 0, std::string text = {}) {
  Step s;
  s.kind = kind;
  s.id = id;
  s.text = std::move(text);
  return s;
}
Step Conn(ConnectionId id) { return Make(Step::Connect, id); }
// With the default word of -1, only the reply is checked and RelayWord is left unchecked.
Step Say(ConnectionId id, std::string text, std::string reply, int word = -1) {
  Step s = Make(Step::Say, id, std::move(text));
  s.reply = std::move(reply);
  s.word = word;
  return s;
}
Step Leave(ConnectionId id) { return Make(Step::Leave, id); }
Step On() { return Make(Step::On); }
Step Off() { return Make(Step::Off); }
Step Tick() { return Make(Step::Tick); }
Step Port(std::string text) { return Make(Step::Port, 0, std::move(text)); }
Step Busy(bool busy) {
  Step s = Make(Step::Busy);
  s.word = busy ? 1 : 0;
  return s;
}
Step Expect(int32_t state, bool listening, bool box, bool green) {
  Step s = Make(Step::Expect);
  s.state = state;
  s.listening = listening;
  s.box = box;
  s.green = green;
  return s;
}

// The name is used both as the gtest case name and by PrintTo, so it must be a valid test name;
// startWord goes into RelayWord before the first step.
struct Case {
  std::string name;
  uint8_t startWord;
  std::vector<Step> steps;
};
// gtest prints a failing parameter by its name instead of dumping the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ProtocolTable : public ProtocolFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(ProtocolTable, RepliesAndStatesFollowTheEvents) {
  store.RelayWord = GetParam().startWord;
  int n = 0;
  for (const Step& s : GetParam().steps) {
    // Numbers the steps from 1, so a failure names the step within its case.
    SCOPED_TRACE("step " + std::to_string(++n));
    switch (s.kind) {
      case Step::Connect: Connect(s.id); break;
      case Step::Say:
        EXPECT_EQ(Say(s.id, s.text), s.reply) << "to \"" << s.text << '"';
        if (s.word >= 0) {
          EXPECT_EQ(store.RelayWord, s.word) << "after \"" << s.text << '"';
        }
        break;
      case Step::Leave: h.protocol.Disconnect(s.id); break;
      case Step::On: h.SetBox(true); break;
      case Step::Off: h.SetBox(false); break;
      // One second passes on the fake clock and the store's second tick runs; only when it asks
      // for the server to close does the protocol close, which is how ClosePending turns into Idle
      // in the tables.
      case Step::Tick:
        clock.Advance(1000);
        if (SecondTick(store, history).closeServer) h.protocol.Close();
        break;
      case Step::Port: store.RemotePort = s.text; break;
      case Step::Busy:
        // Freeing clears the whole set, not just kPort.
        if (s.word == 1) {
          h.busy.insert(kPort);
        } else {
          h.busy.clear();
        }
        break;
      // Listening is checked on both sides: the protocol's own flag and the port the harness last
      // opened must agree.
      case Step::Expect:
        EXPECT_EQ(store.RemoteState, s.state);
        EXPECT_EQ(h.protocol.Listening(), s.listening);
        EXPECT_EQ(h.listeningOn != 0, s.listening);
        EXPECT_EQ(h.box, s.box);
        EXPECT_EQ(h.green, s.green);
        break;
    }
  }
}

const std::string kOtherPort = std::to_string(kPort + 1);

// Traced example, SilentLeaveClosesOnTheNextTick: with one client, Off gives DropRequested while
// still listening and green; a tick changes nothing; Leave gives ClosePending with green off; the
// next tick closes, leaving Idle and not listening. After Off, a client's first text gets
// "nolegal" and later texts get "", with RelayWord kept, while Refused appears only once every
// client has been refused.
INSTANTIATE_TEST_SUITE_P(
    SwitchOff, ProtocolTable,
    ::testing::Values(
        Case{"SilentLeaveClosesOnTheNextTick", 0,
             {Conn(1), Off(), Expect(DropRequested, true, false, true), Tick(),
              Expect(DropRequested, true, false, true), Leave(1), Expect(ClosePending, true, false, false), Tick(),
              Expect(Idle, false, false, false)}},
        Case{"IndicatorCountsClients", 0,
             {Conn(1), Conn(2), Leave(1), Expect(Idle, true, true, true), Off(),
              Expect(DropRequested, true, false, true), Say(2, "repeat", "nolegal"),
              Expect(Refused, true, false, true), Say(2, "63", "", 0), Leave(2),
              Expect(ClosePending, true, false, false), Tick(), Expect(Idle, false, false, false)}},
        Case{"EveryClientIsRefusedOnceAndTheLastLeaveCounts", 0,
             {Conn(1), Conn(2), Off(), Say(1, "x", "nolegal"), Expect(DropRequested, true, false, true),
              Say(1, "Pass:pw", ""), Conn(3), Say(2, "Pass:pw", "nolegal"), Expect(DropRequested, true, false, true),
              Say(3, "repeat", "nolegal"), Expect(Refused, true, false, true), Leave(1), Leave(2), Tick(),
              Expect(Refused, true, false, true), Leave(3), Expect(ClosePending, true, false, false), Conn(4),
              Expect(DropRequested, true, false, true), Leave(4), Tick(), Expect(Idle, false, false, false)}},
        Case{"DropEndsTheLogins", 9,
             {Conn(1), Say(1, "Pass:pw", "legal"), Expect(LoggedIn, true, true, true), Off(),
              Say(1, "63", "nolegal", 9), Say(1, "63", "", 9), Leave(1), Tick(), Expect(Idle, false, false, false)}},
        Case{"ReTickSamePortReopensWhenTheDropCloses", 0,
             {Conn(1), Off(), On(), Expect(DropRequested, true, true, true), Say(1, "Pass:pw", "nolegal"), Leave(1),
              Expect(ClosePending, true, true, false), Tick(), Expect(Idle, true, true, false), Conn(2),
              Say(2, "Pass:pw", "legal"), Say(2, "5", "", 5), Expect(LoggedIn, true, true, true)}},
        Case{"ReTickOtherPortFailsEndsTheDropAndUnticks", 0,
             {Conn(1), Off(), Port(kOtherPort), On(), Expect(Idle, false, false, false), Port(std::to_string(kPort)),
              On(), Expect(Idle, true, true, false), Conn(2), Say(2, "repeat", "0")}},
        Case{"ReopenAfterTheDropOnABusyPortUnticks", 0,
             {Conn(1), Off(), On(), Busy(true), Leave(1), Tick(), Expect(Idle, false, false, false), Busy(false),
              On(), Expect(Idle, true, true, false)}},
        Case{"SwitchOffWithoutClientsClosesAtOnce", 0, {Off(), Expect(Idle, false, false, false)}},
        Case{"BusyPortUnticks", 0, {Off(), Busy(true), On(), Expect(Idle, false, false, false)}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The expected words show the parsing: "-1" gives 255 and "256" gives 0, so the word is kept to a
// byte; "$3F" and "0X2a" are read as hex, 63 and 42; "12abc" keeps its leading 12. Texts with no
// digits, and any number sent before a login, leave the start word 45.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ProtocolTable,
    ::testing::Values(
        Case{"TextsWithoutDigitsSwitchNothing", 45,
             {Conn(1), Say(1, "Pass:pw", "legal"), Say(1, "repeat\r\n", "", 45), Say(1, "hello", "", 45),
              Say(1, "pass:pw", "", 45), Say(1, "repeat63", "", 45), Say(1, "", "", 45), Say(1, "-", "", 45),
              Say(1, "0x", "", 45), Say(1, "$", "", 45), Say(1, "  ", "", 45), Say(1, "- 5", "", 45),
              Say(1, "0xg", "", 45)}},
        Case{"NumbersStillSetAsParsed", 45,
             {Conn(1), Say(1, "Pass:pw", "legal"), Say(1, "12abc", "", 12), Say(1, "63\r\n", "", 63),
              Say(1, "0", "", 0), Say(1, "-1", "", 255), Say(1, "  7", "", 7), Say(1, "$3F", "", 63),
              Say(1, "x1", "", 1), Say(1, "0X2a", "", 42), Say(1, "+5", "", 5), Say(1, "-1 ", "", 1),
              Say(1, "256", "", 0)}},
        Case{"NumbersWithoutLoginSwitchNothing", 45, {Conn(1), Say(1, "63", "", 45), Say(1, "0", "", 45)}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// --- Password damping --------------------------------------------------------

TEST_F(ProtocolFixture, FiveWrongPasswordsLockTheAddressOutWithoutComparing) {
  Connect(1, "198.51.100.9");
  // Two connections from one address share a single failure count.
  Connect(2, "198.51.100.9");
  Connect(3, "198.51.100.10");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(h.protocol.Receive(1, "Pass:guess").event, RemoteEvent::LoginFailed);
  // The fifth failure comes on the other connection yet still locks, so the count belongs to the
  // address, not the connection.
  const ReceiveResult fifth = h.protocol.Receive(2, "Pass:guess");
  EXPECT_EQ(fifth.event, RemoteEvent::LockedOut);
  EXPECT_EQ(fifth.lockoutMs, 60'000);
  // From here on no text may reach the password comparison while the address is locked.
  const uint64_t compared = h.protocol.PasswordComparisons();

  EXPECT_EQ(Say(1, "Pass:pw"), "nolegal") << "the right password during a lockout";
  EXPECT_EQ(Say(2, "Pa"), "nolegal");
  EXPECT_EQ(h.protocol.PasswordComparisons(), compared);
  EXPECT_FALSE(h.protocol.IsLoggedIn(1));
  EXPECT_EQ(Say(3, "Pass:pw"), "legal") << "another address is not locked out";

  // 59,999 ms is still inside the 60,000 ms lockout; one more millisecond ends it, so the end is
  // exactly lockoutMs after it began.
  clock.Advance(59'999);
  EXPECT_EQ(Say(1, "Pass:pw"), "nolegal");
  clock.Advance(1);
  EXPECT_EQ(Say(1, "Pass:pw"), "legal");
  EXPECT_FALSE(h.protocol.LockedOut("198.51.100.9"));
}

// Each further lockout doubles, up to an hour. After a short lockout one
// more failure locks again, as the earlier ones are still within the window;
// after a long one, only those still within the ten minutes count.
TEST_F(ProtocolFixture, LockoutsDoubleUpToAnHour) {
  Connect(1);
  std::vector<int64_t> spans;
  std::vector<int> failuresNeeded;
  for (int i = 0; i < 8; ++i) {
    ReceiveResult r;
    int failures = 0;
    // At most six tries per round, so a lockout that never comes ends the loop and the ASSERT
    // reports it.
    while (r.event != RemoteEvent::LockedOut && failures < 6) {
      r = h.protocol.Receive(1, "Pass:guess");
      ++failures;
    }
    ASSERT_EQ(r.event, RemoteEvent::LockedOut) << "lockout " << i;
    spans.push_back(r.lockoutMs / 1000);
    failuresNeeded.push_back(failures);
    // A guess during the lockout is refused as LoginWhileLockedOut, not counted as a new failure.
    EXPECT_EQ(h.protocol.Receive(1, "Pass:guess").event, RemoteEvent::LoginWhileLockedOut);
    clock.Advance(r.lockoutMs);
  }
  // Each span doubles from 60 s; 60 × 2^6 = 3840 s would pass the hour, so the seventh and eighth
  // lockouts stay at 3600 s.
  EXPECT_EQ(spans, (std::vector<int64_t>{60, 120, 240, 480, 960, 1920, 3600, 3600}));
  // Traced: the lockouts fall at 0, 60, 180, 420 and 900 s; at 900 s only the failure at 420 s is
  // within ten minutes, so four more are needed; at 1860 s the failures at 900 s are already out,
  // so five are needed.
  EXPECT_EQ(failuresNeeded, (std::vector<int>{5, 1, 1, 1, 4, 5, 5, 5}));
}

TEST_F(ProtocolFixture, OnlyFailuresWithinTenMinutesCount) {
  Connect(1);
  for (int i = 0; i < 4; ++i) Say(1, "Pass:guess");
  // Ten minutes and 1 ms later, the four failures no longer count, so the fifth only fails and the
  // right password still logs in.
  clock.Advance(10 * 60 * 1000 + 1);
  EXPECT_EQ(h.protocol.Receive(1, "Pass:guess").event, RemoteEvent::LoginFailed);
  EXPECT_EQ(Say(1, "Pass:pw"), "legal");
}

TEST_F(ProtocolFixture, ALoginClearsTheAddressRecord) {
  Connect(1);
  for (int i = 0; i < 4; ++i) Say(1, "Pass:guess");
  EXPECT_EQ(Say(1, "Pass:pw"), "legal");
  // After the login the address starts from zero, so four more failures still do not lock.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(h.protocol.Receive(1, "Pass:guess").event, RemoteEvent::LoginFailed);
}

// --- What is remembered of guessing -------------------------------------------

class GuessRecords : public ProtocolFixture {
 protected:
  // A client from address sends "Pass:guess" n times and leaves; the event
  // of the last one.
  RemoteEvent GuessFrom(const std::string& address, int n) {
    // Each call gets a fresh id, so no two connections ever share one.
    const ConnectionId id = nextId_++;
    EXPECT_EQ(h.protocol.Connect(id, address).greeting, "connect");
    RemoteEvent last = RemoteEvent::None;
    for (int i = 0; i < n; ++i) last = h.protocol.Receive(id, "Pass:guess").event;
    // The client leaves before returning; guess records outlive their connections.
    h.protocol.Disconnect(id);
    return last;
  }
  static std::string Address(int i) {
    return "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
  }
  ConnectionId nextId_ = 1;
};

// Any host of a /64 guesses for the whole network; the next /64 is another.
TEST_F(GuessRecords, IPv6GuessesCountPerSlash64) {
  // Three failures from one host and two from another host in the same /64 add up to the five that
  // lock.
  EXPECT_EQ(GuessFrom("2001:db8:1:2::1", 3), RemoteEvent::LoginFailed);
  EXPECT_EQ(GuessFrom("2001:db8:1:2:aaaa::9", 2), RemoteEvent::LockedOut);
  EXPECT_TRUE(h.protocol.LockedOut("2001:db8:1:2:ffff::1"));
  EXPECT_FALSE(h.protocol.LockedOut("2001:db8:1:3::1"));
  EXPECT_EQ(h.protocol.GuessRecords(), 1u);
}

TEST_F(GuessRecords, ARecordGoesTenMinutesAfterItsLastFailure) {
  GuessFrom("192.0.2.1", 2);
  clock.Advance(5 * 60 * 1000);
  GuessFrom("192.0.2.1", 2);
  // The record is timed from the later pair of failures, not the first: at exactly
  // kFailureWindowMs after them it stays, and 1 ms later it is gone. No lockout ran, so Expire
  // reports nothing.
  clock.Advance(kFailureWindowMs);
  EXPECT_TRUE(h.protocol.Expire().empty());
  EXPECT_EQ(h.protocol.GuessRecords(), 1u);
  clock.Advance(1);
  EXPECT_TRUE(h.protocol.Expire().empty());
  EXPECT_EQ(h.protocol.GuessRecords(), 0u);
}

// The end of a lockout is told once, with the logins it refused; the record
// stays an hour after it, so a guesser who comes back within the hour is
// locked out for longer, and after the hour starts again at a minute.
TEST_F(GuessRecords, ALockoutIsToldWhenItEndsAndRememberedAnHourAfter) {
  EXPECT_EQ(GuessFrom("192.0.2.1", 5), RemoteEvent::LockedOut);
  // The three guesses refused during the lockout are what the end report later gives as refused.
  EXPECT_EQ(GuessFrom("192.0.2.1", 3), RemoteEvent::LoginWhileLockedOut);
  clock.Advance(kFirstLockoutMs - 1);
  EXPECT_TRUE(h.protocol.Expire().empty());
  clock.Advance(1);
  const std::vector<LockoutEnd> ended = h.protocol.Expire();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].address, "192.0.2.1");
  EXPECT_EQ(ended[0].lockoutMs, kFirstLockoutMs);
  EXPECT_EQ(ended[0].refused, 3u);
  EXPECT_TRUE(h.protocol.Expire().empty()) << "told once";

  // At exactly kKeepAfterLockoutMs after the end the record is kept, so the next lockout from this
  // address doubles.
  clock.Advance(kKeepAfterLockoutMs);
  h.protocol.Expire();
  EXPECT_EQ(h.protocol.GuessRecords(), 1u);
  const ConnectionId id = 100;
  Connect(id, "192.0.2.1");
  ReceiveResult last;
  for (int i = 0; i < kFailuresToLockOut; ++i) last = h.protocol.Receive(id, "Pass:guess");
  EXPECT_EQ(last.event, RemoteEvent::LockedOut);
  EXPECT_EQ(last.lockoutMs, 2 * kFirstLockoutMs) << "within the hour: the second lockout";

  // Past the second lockout and the keep time together, a single Expire both reports that
  // lockout's end and drops the record.
  clock.Advance(2 * kFirstLockoutMs + kKeepAfterLockoutMs + 1);
  EXPECT_EQ(h.protocol.Expire().size(), 1u);
  EXPECT_EQ(h.protocol.GuessRecords(), 0u);
  for (int i = 0; i < kFailuresToLockOut; ++i) last = h.protocol.Receive(id, "Pass:guess");
  EXPECT_EQ(last.lockoutMs, kFirstLockoutMs) << "after the hour: a first lockout again";
}

// A login after the lockout, before the end was told, tells it first.
TEST_F(GuessRecords, ALoginAfterTheLockoutTellsItsEndFirst) {
  Connect(1, "192.0.2.1");
  for (int i = 0; i < kFailuresToLockOut; ++i) h.protocol.Receive(1, "Pass:guess");
  // Refused during the lockout; this is the one refusal the login later reports.
  h.protocol.Receive(1, "Pass:pw");
  clock.Advance(kFirstLockoutMs);
  // The lockout ending is reported on this login, so the later Expire has nothing left to report.
  const ReceiveResult login = h.protocol.Receive(1, "Pass:pw");
  EXPECT_EQ(login.event, RemoteEvent::LoginOk);
  ASSERT_TRUE(login.lockoutEnded.has_value());
  EXPECT_EQ(login.lockoutEnded->refused, 1u);
  EXPECT_TRUE(h.protocol.Expire().empty());
}

// Many guessing addresses keep at most kMaxGuessRecords: the least recently
// failed goes first, a running lockout stays.
TEST_F(GuessRecords, AFullTableMakesRoomButKeepsRunningLockouts) {
  // One address with a running lockout, and one with four failures that will become the least
  // recently failed.
  EXPECT_EQ(GuessFrom("198.51.100.1", kFailuresToLockOut), RemoteEvent::LockedOut);
  GuessFrom("198.51.100.2", kFailuresToLockOut - 1);
  // 500 more addresses than the table holds force evictions; the locked record survives them and
  // the four failures are dropped.
  for (int i = 0; i < static_cast<int>(kMaxGuessRecords) + 500; ++i) GuessFrom(Address(i), 1);
  EXPECT_EQ(h.protocol.GuessRecords(), kMaxGuessRecords);
  EXPECT_TRUE(h.protocol.LockedOut("198.51.100.1"));
  EXPECT_EQ(GuessFrom("198.51.100.2", 1), RemoteEvent::LoginFailed) << "its four failures were forgotten";
}

// When every record holds a running lockout, a new address still gets its
// guesses compared, and the least recent record makes room.
TEST_F(GuessRecords, WhenEveryRecordIsLockedTheOldestGoes) {
  // Every record holds a running lockout, so no unlocked record is left to evict.
  for (int i = 0; i < static_cast<int>(kMaxGuessRecords); ++i) {
    ASSERT_EQ(GuessFrom(Address(i), kFailuresToLockOut), RemoteEvent::LockedOut) << i;
  }
  const uint64_t compared = h.protocol.PasswordComparisons();
  EXPECT_EQ(GuessFrom("198.51.100.1", 1), RemoteEvent::LoginFailed);
  // The newcomer's guess is still compared, exactly once.
  EXPECT_EQ(h.protocol.PasswordComparisons(), compared + 1);
  EXPECT_EQ(h.protocol.GuessRecords(), kMaxGuessRecords);
  // The oldest locked record, Address(0), made room; Address(1) keeps its lockout.
  EXPECT_FALSE(h.protocol.LockedOut(Address(0)));
  EXPECT_TRUE(h.protocol.LockedOut(Address(1)));
}

// --- Places ------------------------------------------------------------------

TEST_F(ProtocolFixture, SixteenPlacesPerAddress) {
  // All places for one address are filled; a further connection from it gets AddressFull, while
  // another address and a freed place are both accepted.
  for (ConnectionId id = 1; id <= kMaxConnectionsPerAddress; ++id) Connect(id, "203.0.113.5");
  EXPECT_EQ(h.protocol.Connect(100, "203.0.113.5").verdict, ConnectVerdict::AddressFull);
  Connect(101, "203.0.113.6");
  h.protocol.Disconnect(1);
  Connect(102, "203.0.113.5");
}

TEST_F(ProtocolFixture, WhenFullTheLongestIdleNotLoggedInMakesRoom) {
  for (ConnectionId id = 1; id <= kMaxConnections; ++id) {
    // Connections are spread over 16 addresses and 1 ms apart, so each has its own age and the
    // eviction order is fixed.
    Connect(id, "10.0.0." + std::to_string(id % 16));
    clock.Advance(1);
  }
  Say(1, "Pass:pw");  // the oldest, logged in: never evicted
  Say(2, "repeat");   // the next, active again
  // Ids 1 and 2 are protected, so id 3 is the longest idle that is not logged in; the protocol
  // evicts and closes it, and the count stays at kMaxConnections.
  const ConnectResult r = h.protocol.Connect(1000, "10.0.1.1");
  EXPECT_EQ(r.greeting, "connect");
  ASSERT_TRUE(r.evicted.has_value());
  EXPECT_EQ(*r.evicted, 3u);
  EXPECT_TRUE(h.closed.contains(3));
  EXPECT_EQ(h.protocol.Connections(), kMaxConnections);

  // Once everyone is logged in there is nothing left to evict, so a further connection gets
  // ServerFull.
  for (ConnectionId id = 1; id <= kMaxConnections; ++id) Say(id, "Pass:pw");
  Say(1000, "Pass:pw");
  EXPECT_EQ(h.protocol.Connect(1001, "10.0.1.2").verdict, ConnectVerdict::ServerFull);
}

// --- Retrying an open ----------------------------------------------------------

// A text that is no port never opens, so retrying it would only keep a
// switch on that can do nothing: it takes the failure path as without retry.
TEST_F(ProtocolFixture, RetryDoesNotKeepATextThatIsNoPort) {
  // The box is cleared first so the protocol is not listening; it is then set directly without
  // telling the protocol, so SwitchedOn below can be called for its result.
  h.SetBox(false);
  h.protocol.SetRetryOpen(true);
  store.RemotePort = "";
  h.box = true;
  // An empty port text fails without retrying, and the protocol unticks the box through
  // SwitchRemoteOff.
  const OpenResult failed = h.protocol.SwitchedOn();
  EXPECT_EQ(failed.kind, OpenResult::Failed);
  EXPECT_FALSE(failed.retrying);
  EXPECT_FALSE(h.box);
  EXPECT_FALSE(h.protocol.RetryPending());
}

TEST_F(ProtocolFixture, RetryKeepsTheSwitchOnUntilThePortOpens) {
  h.SetBox(false);
  h.protocol.SetRetryOpen(true);
  h.busy.insert(kPort);
  h.box = true;
  // A busy port fails with the Listen reason but keeps retrying, so the box stays ticked.
  const OpenResult failed = h.protocol.SwitchedOn();
  EXPECT_EQ(failed.kind, OpenResult::Failed);
  EXPECT_TRUE(failed.retrying);
  EXPECT_EQ(failed.why, "address in use");
  EXPECT_TRUE(h.box);
  EXPECT_TRUE(h.protocol.SwitchOn());
  EXPECT_EQ(h.protocol.Retry().kind, OpenResult::Failed);
  h.busy.clear();
  // Each Retry tries the open again: it fails while the port is busy, opens once it is free, and
  // after that has nothing left to do.
  EXPECT_EQ(h.protocol.Retry().kind, OpenResult::Opened);
  EXPECT_TRUE(h.protocol.Listening());
  EXPECT_FALSE(h.protocol.RetryPending());
  EXPECT_EQ(h.protocol.Retry().kind, OpenResult::Unchanged);
}

}  // namespace
}  // namespace quibrano

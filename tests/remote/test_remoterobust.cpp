// Clients that misbehave: floods, binary junk, connect/disconnect storms and
// silent connections cost the server bounded memory and it keeps answering.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <list>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "clock.h"
#include "journal.h"
#include "remoteprotocol.h"
#include "linefold.h"
#include "remotetesting.h"

namespace quibrano {
namespace {

using testing::Client;
using testing::ServerFixture;
using testing::WaitUntil;

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE) / 1024;
}

std::string Junk(std::mt19937& random, size_t size) {
  std::string junk(size, '\0');
  std::uniform_int_distribution<int> byte(0, 255);
  for (char& c : junk) c = static_cast<char>(byte(random));
  return junk;
}

// Reports what a storm cost, for people to read; not a pass condition. Under
// the sanitizers freed memory sits in quarantine, so resident memory grows
// there even when nothing is kept.
void Report(const char* what, long rssBefore, qint64 ms) {
  std::cout << what << ": resident memory " << rssBefore << " KiB -> " << ResidentKiB() << " KiB, " << ms
            << " ms\n";
}

// Keeps the largest value of the server's buffered bytes seen between events.
class BufferProbe {
 public:
  explicit BufferProbe(const RemoteServer& server) {
    QObject::connect(&timer_, &QTimer::timeout, [this, &server] { peak = std::max(peak, server.BufferedBytes()); });
    timer_.start(0);
  }
  int64_t peak = 0;

 private:
  QTimer timer_;
};

TEST_F(ServerFixture, FloodEndsTheFloodingConnectionAfterOneReceive) {
  auto bystander = Connect();
  auto flooder = Connect();
  std::mt19937 random(7);
  const std::string flood = Junk(random, 4 * 1024 * 1024);
  const long rss = ResidentKiB();
  QElapsedTimer clock;
  clock.start();
  BufferProbe probe(server);

  flooder->Send(flood);
  ASSERT_TRUE(flooder->WaitDisconnected(30000));
  Report("4 MiB flood", rss, clock.elapsed());
  EXPECT_LE(probe.peak, static_cast<int64_t>(kMaxMessageBytes) + 64);
  EXPECT_EQ(server.ConnectionCount(), 1);

  ASSERT_TRUE(Say(*bystander, "repeat"));
  EXPECT_TRUE(bystander->Expect("0")) << bystander->last();
  EXPECT_EQ(store.RelayWord, 0);
}

// Junk below the bound is taken as messages: ignored without a login, except
// that a text starting with "Pa" is refused.
TEST_F(ServerFixture, BinaryJunkIsIgnoredAndTheConnectionStays) {
  store.RelayWord = 21;
  auto client = Connect();
  std::mt19937 random(11);
  std::uniform_int_distribution<size_t> size(1, 2000);
  std::string refusals;
  for (int i = 0; i < 300; ++i) {
    std::string junk = Junk(random, size(random));
    if (i % 50 == 0) junk = "Pa" + junk;
    if (junk.starts_with("Pa")) refusals += "nolegal";
    ASSERT_TRUE(Say(*client, junk)) << "piece " << i;
  }
  ASSERT_TRUE(Say(*client, "repeat"));
  EXPECT_TRUE(client->Expect(refusals + "21"));
  EXPECT_EQ(store.RelayWord, 21);
}

TEST_F(ServerFixture, ConnectDisconnectStormLeavesNothingBehind) {
  const long rss = ResidentKiB();
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < 1000; ++i) {
    Client c(port);
    ASSERT_TRUE(c.Greeted()) << "cycle " << i;
    c.socket().abort();
  }
  // And clients that leave before the server has even greeted them.
  for (int i = 0; i < 1000; ++i) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(s.waitForConnected(5000));
    s.abort();
    // The listen queue is short: let the server take what is waiting.
    if (i % 20 == 0) QTest::qWait(1);
  }
  ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 0; }, 30000));
  Report("2000 connect/disconnect cycles", rss, clock.elapsed());
  EXPECT_FALSE(view.IndicatorGreen());
  EXPECT_EQ(server.BufferedBytes(), 0);
  auto client = Connect();
  ASSERT_TRUE(Say(*client, "repeat"));
  EXPECT_TRUE(client->Expect("0"));
}

// Loopback has all of 127.0.0.0/8: source addresses for many "clients".
QHostAddress Source(int net, int host) { return QHostAddress(QStringLiteral("127.0.%1.%2").arg(net).arg(host)); }

// Fills every place: kMaxConnectionsPerAddress clients from each of enough
// addresses in 127.0.net.x, oldest first.
std::vector<std::unique_ptr<Client>> FillEveryPlace(int net,
                                                    const std::function<std::unique_ptr<Client>(QHostAddress)>& connect) {
  std::vector<std::unique_ptr<Client>> held;
  for (size_t i = 0; i < kMaxConnections; ++i)
    held.push_back(connect(Source(net, 1 + static_cast<int>(i / kMaxConnectionsPerAddress))));
  return held;
}

TEST_F(ServerFixture, SixteenConnectionsPerAddress) {
  std::vector<std::unique_ptr<Client>> same;
  for (size_t i = 0; i < kMaxConnectionsPerAddress; ++i) same.push_back(Connect(Source(0, 2)));
  Client extra(port, QHostAddress(QHostAddress::LocalHost), Source(0, 2));
  EXPECT_TRUE(extra.WaitDisconnected());
  EXPECT_EQ(extra.received(), "");
  EXPECT_EQ(server.ConnectionCount(), static_cast<int>(kMaxConnectionsPerAddress));
  auto other = Connect(Source(0, 3));
  same.front()->Leave();
  ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == static_cast<int>(kMaxConnectionsPerAddress); }));
  auto again = Connect(Source(0, 2));
}

// Peers that have gone but whose leaving the server has not yet read hold no
// place: a newcomer from the same address that arrives in the same moment is
// served, not refused.
TEST_F(ServerFixture, PeersThatLeftUnnoticedDoNotHoldTheirPlaces) {
  for (const bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    std::vector<std::unique_ptr<Client>> same;
    for (size_t i = 0; i < kMaxConnectionsPerAddress; ++i) same.push_back(Connect(Source(0, 5)));
    ASSERT_EQ(server.ConnectionCount(), static_cast<int>(kMaxConnectionsPerAddress));
    // Gone without the event loop running: the server hears of it only
    // together with the newcomer.
    for (auto& c : same) {
      if (reset) {
        const linger hard{1, 0};
        setsockopt(static_cast<int>(c->socket().socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      }
      ::shutdown(static_cast<int>(c->socket().socketDescriptor()), SHUT_RDWR);
    }
    Client newcomer(port, QHostAddress(QHostAddress::LocalHost), Source(0, 5));
    EXPECT_TRUE(newcomer.Greeted()) << "greeting: \"" << newcomer.last() << '"';
    same.clear();
    ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 1; }));
  }
}

// All places taken: a new connection replaces the longest idle one that is
// not logged in, so idle or vanished peers cannot lock the server.
TEST_F(ServerFixture, WhenFullANewConnectionReplacesTheLongestIdle) {
  auto held = FillEveryPlace(1, [this](QHostAddress from) { return Connect(from); });
  ASSERT_EQ(server.ConnectionCount(), static_cast<int>(kMaxConnections));
  ASSERT_TRUE(Exchange(*held[0], "Pass:", "legal", 0));  // the oldest, logged in
  ASSERT_TRUE(Say(*held[1], "repeat"));                   // the next, active again

  auto newcomer = Connect(Source(2, 1));
  EXPECT_TRUE(held[2]->WaitDisconnected()) << "the longest idle, not logged in";
  EXPECT_EQ(held[2]->received(), "");
  EXPECT_EQ(server.ConnectionCount(), static_cast<int>(kMaxConnections));
  EXPECT_TRUE(Exchange(*held[0], "3", "", 3)) << "a logged-in connection stays";
  EXPECT_EQ(held[1]->socket().state(), QAbstractSocket::ConnectedState);
  EXPECT_TRUE(Exchange(*newcomer, "repeat", "", 3));
}

// A flood holds every place and keeps connecting; a client with the password
// still gets in, logs in and switches, and stays.
TEST_F(ServerFixture, LegitimateClientIsServedDuringAConnectionFlood) {
  store.Password = "pw";
  auto held = FillEveryPlace(3, [this](QHostAddress from) { return Connect(from); });
  std::vector<std::unique_ptr<Client>> flood;
  auto floodSome = [&](int n, int net) {
    for (int i = 0; i < n; ++i)
      flood.push_back(std::make_unique<Client>(port, QHostAddress(QHostAddress::LocalHost), Source(net, 1 + i / 16)));
  };
  floodSome(64, 4);
  auto legit = Connect(Source(9, 9));
  floodSome(64, 5);
  ASSERT_TRUE(Exchange(*legit, "Pass:pw", "legal", 0)) << legit->last();
  floodSome(128, 6);
  ASSERT_TRUE(WaitUntil([&] { return flood.back()->received() == "connect"; }));
  EXPECT_TRUE(Exchange(*legit, "42", "", 42)) << legit->last();
  EXPECT_EQ(server.ConnectionCount(), static_cast<int>(kMaxConnections));
}

// A server-side socket of this process: the one whose peer is the client.
int ServerSideDescriptor(uint16_t serverPort, uint16_t clientPort) {
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_storage local{}, peer{};
    socklen_t localLen = sizeof local, peerLen = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) continue;
    auto portOf = [](const sockaddr_storage& a) {
      return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(a).sin6_port
                                           : reinterpret_cast<const sockaddr_in&>(a).sin_port);
    };
    if (portOf(local) == serverPort && portOf(peer) == clientPort) return fd;
  }
  return -1;
}

TEST_F(ServerFixture, EveryConnectionHasKeepalive) {
  auto a = Connect();
  const int fd = ServerSideDescriptor(port, a->socket().localPort());
  ASSERT_GE(fd, 0);
  struct Option {
    int level, name, want;
    const char* what;
  };
  const Option options[] = {
      {SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE"},
      {IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleS, "TCP_KEEPIDLE"},
      {IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalS, "TCP_KEEPINTVL"},
      {IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes, "TCP_KEEPCNT"},
  };
  for (const Option& o : options) {
    int value = -1;
    socklen_t len = sizeof value;
    ASSERT_EQ(getsockopt(fd, o.level, o.name, &value, &len), 0) << o.what;
    EXPECT_EQ(value, o.want) << o.what;
  }
  EXPECT_EQ(kKeepAliveIdleS + kKeepAliveIntervalS * kKeepAliveProbes, 120);
}

// Lockouts and the journal's minutes run on the program's clock: a fake one
// ends them without waiting.
class ServerOnAFakeClock : public ServerFixture {
 protected:
  void SetUp() override {
    SetClock(&clock);
    ServerFixture::SetUp();
    store.Password = "pw";
  }
  void TearDown() override { SetClock(nullptr); }
  FakeClock clock;
};

TEST_F(ServerOnAFakeClock, FiveWrongPasswordsLockTheAddressOutUntilTheLockoutEnds) {
  auto guesser = Connect(Source(0, 20));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Exchange(*guesser, "Pass:guess" + std::to_string(i), "nolegal", 0));
  const uint64_t compared = server.PasswordComparisons();
  EXPECT_TRUE(Exchange(*guesser, "Pass:pw", "nolegal", 0)) << "locked out: not compared";
  auto sameAddress = Connect(Source(0, 20));
  EXPECT_TRUE(Exchange(*sameAddress, "Pass:pw", "nolegal", 0)) << "the lockout is the address's";
  EXPECT_TRUE(Exchange(*sameAddress, "63", "", 0));
  EXPECT_EQ(server.PasswordComparisons(), compared);
  auto other = Connect(Source(0, 21));
  EXPECT_TRUE(Exchange(*other, "Pass:pw", "legal", 0));

  clock.Advance(kFirstLockoutMs);
  EXPECT_TRUE(Exchange(*guesser, "Pass:pw", "legal", 0)) << "the lockout has ended";
  EXPECT_TRUE(Exchange(*guesser, "5", "", 5));
}

// Logins refused during a lockout are not written one by one: their count
// is, once the lockout has ended.
TEST_F(ServerOnAFakeClock, RefusedLoginsAreCountedAndToldWhenTheLockoutEnds) {
  testing::RemoteLog log;
  auto guesser = Connect(Source(0, 22));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Exchange(*guesser, "Pass:guess", "nolegal", 0));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Exchange(*guesser, "Pass:pw", "nolegal", 0));
  QTest::qWait(1500);
  EXPECT_FALSE(log.Has({"lockout of"})) << log.All();
  clock.Advance(kFirstLockoutMs);
  EXPECT_TRUE(WaitUntil([&] { return log.Has({"address 127.0.0.22: lockout of 60 s ended; 3 logins refused during it"}); }))
      << log.All();
}

// A connection flood from one address writes ten lines a minute and then one
// line with the count of the rest; another address is not held back.
TEST_F(ServerOnAFakeClock, AConnectionFloodFromOneAddressIsFoldedIntoOneLineAMinute) {
  testing::RemoteLog log;
  const auto linesOf = [&log](const std::string& address) {
    return std::count_if(log.lines.begin(), log.lines.end(),
                         [&](const std::string& line) { return line.starts_with(address + ":"); });
  };
  for (int i = 0; i < 30; ++i) {
    Client c(port, QHostAddress(QHostAddress::LocalHost), Source(0, 30));
    ASSERT_TRUE(c.Greeted()) << i;
    c.socket().abort();
    ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 0; }));
  }
  auto other = Connect(Source(0, 31));
  EXPECT_EQ(linesOf("127.0.0.30"), LineFold::kLinesPerAddress) << log.All();
  EXPECT_EQ(linesOf("127.0.0.31"), 1) << log.All();

  clock.Advance(LineFold::kMinuteMs);
  EXPECT_TRUE(WaitUntil([&] { return log.Has({"50 more connection lines from 127.0.0.30 within a minute not written"}); }))
      << log.All();
  Client again(port, QHostAddress(QHostAddress::LocalHost), Source(0, 30));
  ASSERT_TRUE(again.Greeted());
  EXPECT_TRUE(WaitUntil([&] { return linesOf("127.0.0.30") == LineFold::kLinesPerAddress + 1; })) << log.All();
}

// One wrong password from an address, as a guesser spread over many sends
// it: greeted, it guesses, and it goes once refused.
class Guesser {
 public:
  Guesser(uint16_t port, const QHostAddress& from) {
    QObject::connect(&socket_, &QTcpSocket::readyRead, [this] {
      got_ += socket_.readAll();
      if (!asked_ && got_ == "connect") {
        asked_ = true;
        got_.clear();
        socket_.write("Pass:guess");
      } else if (asked_ && got_ == "nolegal") {
        refused_ = true;
        socket_.abort();
      }
    });
    socket_.bind(from, 0);
    socket_.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
  }
  bool Refused() const { return refused_; }
  bool Over() const { return refused_ || socket_.state() == QAbstractSocket::UnconnectedState; }

 private:
  QTcpSocket socket_;
  QByteArray got_;
  bool asked_ = false;
  bool refused_ = false;
};

// Twenty thousand addresses guessing once each within a minute: the journal
// gets twenty lines of each kind and one line with the count of the rest, so
// the switching written meanwhile stays in it, far from any rotation.
TEST_F(ServerOnAFakeClock, TwentyThousandGuessersLeaveTheJournalSmallAndTheSwitchingInIt) {
  QTemporaryDir folder;
  JournalOptions options;
  options.file = folder.filePath(QStringLiteral("journal.log")).toStdString();
  options.errorFd = -1;
  Journal journal(options);
  journal.Install();
  const auto switched = [](int n) {
    qCInfo(lcSwitch).noquote() << QStringLiteral("relay 1 \"Pumpe\" %1 (remote 192.0.2.7:5000) #%2")
                                      .arg(n % 2 == 0 ? "on" : "off")
                                      .arg(n);
  };

  constexpr int kGuessers = 20'000;
  constexpr size_t kAtOnce = 32;  // each waits for its answers: paced by the server
  std::list<Guesser> active;
  int started = 0;
  int refused = 0;
  QTimer wake;  // the loop below waits for events; this one always comes
  wake.start(100);
  QElapsedTimer since;
  since.start();
  while ((started < kGuessers || !active.empty()) && since.elapsed() < 600'000) {
    for (auto it = active.begin(); it != active.end();) {
      if (!it->Over()) {
        ++it;
        continue;
      }
      refused += it->Refused() ? 1 : 0;
      it = active.erase(it);
    }
    while (active.size() < kAtOnce && started < kGuessers) {
      if (started % 2000 == 0) switched(started / 2000);
      // 127.100.0.0 to 127.100.78.31, each its own address on loopback.
      active.emplace_back(port, QHostAddress(QStringLiteral("127.100.%1.%2").arg(started / 256).arg(started % 256)));
      ++started;
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  switched(kGuessers / 2000);
  EXPECT_EQ(refused, kGuessers);
  EXPECT_LE(server.AddressRecords(), kMaxGuessRecords + LineFold::kMaxAddresses) << "bounded tables";
  ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 0; }, 60000));
  clock.Advance(LineFold::kMinuteMs);
  const auto told = [&journal] {
    int n = 0;
    for (const std::string& line : journal.Recent(10)) n += line.find(" more ") != std::string::npos ? 1 : 0;
    return n;
  };
  EXPECT_TRUE(WaitUntil([&] { return told() == 2; }, 60000));
  journal.Uninstall();

  std::ifstream file(options.file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  std::cout << "journal after 20,000 guessers: " << lines.size() << " lines, " << all.size() << " bytes\n";
  EXPECT_LT(lines.size(), 100u) << all.substr(0, 4000);
  for (int n = 0; n <= kGuessers / 2000; ++n)
    EXPECT_NE(all.find(QStringLiteral("#%1\n").arg(n).toStdString()), std::string::npos) << "switching line " << n;
  EXPECT_NE(all.find("19,980 more failed logins from more than 4,096 addresses within a minute not written"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("39,980 more connection lines from more than 4,096 addresses"), std::string::npos) << all;
}

}  // namespace
}  // namespace quibrano

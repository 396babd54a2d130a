// Password guessing from very many addresses: 100,000 clients, each from an
// address of its own, connect to the remote server, send one wrong password
// and leave; once over IPv4 and once over IPv6 with every client in a /64 of
// its own (the worst case, as guesses count per /64). The server's resident
// memory and the address records it keeps are taken at a few points of the
// run: both must stay flat once the records reach their cap. Then clients
// from many addresses of one /64, which must count as one address.
//
// The server runs in this process (its record count is read directly). IPv6
// needs addresses to come from: the benchmark takes a network namespace of
// its own (root), where 2001:db8::/32 is local on the loopback device.
#include <sched.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "benchenv.h"
#include "linefold.h"
#include "procstat.h"
#include "remoteprotocol.h"
#include "remoteserver.h"
#include "resultrows.h"
#include "store.h"
#include "tcpclient.h"

namespace quibrano::bench {
namespace {

constexpr int kReplyTimeoutMs = 5000;
constexpr double kGrowthTargetMb = 2;
// What the server may remember per address: password records and the
// addresses whose connection lines it folds, each table bounded.
constexpr size_t kRecordCap = kMaxGuessRecords + LineFold::kMaxAddresses;

class NoWindow : public RemoteView {
 public:
  void ShowClients(int) override {}
  void SwitchRemoteOff() override {}
};

// The server's lines (one per failed login) are counted, not printed.
std::atomic<int64_t> serverLines{0};
void CountLine(QtMsgType, const QMessageLogContext&, const QString& message) {
  ++serverLines;
  if (message.contains(QStringLiteral("cannot listen"))) Say("guessmemory: " + message.toStdString());
}

// A network of its own where the loopback device also holds 2001:db8::/32.
bool OwnNetwork(std::string* why) {
  if (unshare(CLONE_NEWNET) != 0) {
    *why = std::string("no network namespace of its own (") + std::strerror(errno) + "; it needs root)";
    return false;
  }
  if (std::system("ip link set lo up && ip -6 route add local 2001:db8::/32 dev lo") != 0) {
    *why = "the loopback device of the new namespace could not be set up with ip";
    return false;
  }
  return true;
}

// Opens the server on a port that was free a moment ago; another is tried
// when it has been taken meanwhile.
bool OpenOnFreePort(RemoteServer& server, Store& store) {
  for (int attempt = 0; attempt < 20 && !server.IsListening(); ++attempt) {
    store.RemotePort = std::to_string(FreePort());
    server.SwitchChanged(true);
  }
  return server.IsListening();
}

std::string Hex(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

std::string V4Source(int i) { return LoopbackSource(40 + i / 65000, i % 65000); }
// Every client in a /64 of its own.
std::string V6OwnNetwork(int i) { return "2001:db8:" + Hex(i >> 16) + ":" + Hex(i & 0xffff) + "::1"; }
// Every client in the same /64.
std::string V6OneNetwork(int i) { return "2001:db8:ffff:1::" + Hex(i + 1); }

struct Sample {
  int clients = 0;
  double rssMb = 0;
  size_t records = 0;
};

struct Flood {
  std::vector<Sample> samples;
  uint64_t compared = 0;
  int64_t lines = 0;  // the server's journal lines
  double seconds = 0;
  bool ok = true;
  std::string error;
};

// Runs clients one after the other from source(i) on a thread of their own
// while this thread serves; at each checkpoint the clients wait until the
// server's side has been sampled here.
Flood RunFlood(QCoreApplication& app, RemoteServer& server, int clients, const std::vector<int>& checkpoints,
               const std::function<std::string(int)>& source) {
  Flood flood;
  const uint16_t port = server.ListeningPort();
  const uint64_t compared0 = server.PasswordComparisons();
  const int64_t lines0 = serverLines;
  std::atomic<int> waitingAt{-1};  // the client count the thread waits at
  std::atomic<bool> done{false};
  const double t0 = SteadyMs();
  std::thread thread([&] {
    size_t next = 0;
    for (int i = 0; i <= clients && flood.ok; ++i) {
      if (next < checkpoints.size() && checkpoints[next] == i) {
        waitingAt = i;
        while (waitingAt >= 0) SleepMs(1);
        ++next;
      }
      if (i == clients) break;
      TcpClient client;
      if (!client.Open(port, true, kReplyTimeoutMs, &flood.error, source(i))) {
        flood.ok = false;
        flood.error = source(i) + ": " + flood.error;
        break;
      }
      const auto reply = client.Ask("Pass:guess", kReplyTimeoutMs);
      if (!reply || *reply != "nolegal") {
        flood.ok = false;
        flood.error = source(i) + ": " + (reply ? "answered \"" + *reply + "\"" : std::string("no answer"));
      }
    }
    done = true;
  });
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &app, [&] {
    const int at = waitingAt;
    if (at >= 0) {
      // The server handles what the last client left behind first.
      QCoreApplication::processEvents();
      flood.samples.push_back({at, StatusMegabytes(getpid(), "VmRSS").value_or(NAN), server.AddressRecords()});
      waitingAt = -1;
    }
    if (done) app.quit();
  });
  poll.start(2);
  app.exec();
  thread.join();
  flood.seconds = (SteadyMs() - t0) / 1000;
  flood.compared = server.PasswordComparisons() - compared0;
  flood.lines = serverLines - lines0;
  return flood;
}

std::string Thousands(int n) { return n >= 1000 && n % 1000 == 0 ? std::to_string(n / 1000) + "k" : std::to_string(n); }

void EmitCurve(const std::string& what, const Flood& flood, int clients) {
  if (!flood.ok || flood.samples.size() < 2) {
    Emit({"Remote guard: " + what, "did not finish: " + flood.error, "-", "-", "-"});
    return;
  }
  std::string at, memory, records;
  size_t mostRecords = 0;
  for (const Sample& s : flood.samples) {
    at += (at.empty() ? "" : " / ") + Thousands(s.clients);
    memory += (memory.empty() ? "" : " / ") + Fixed(s.rssMb, 1);
    records += (records.empty() ? "" : " / ") + std::to_string(s.records);
    mostRecords = std::max(mostRecords, s.records);
  }
  // Flat from a point well past the cap: the first checkpoint at twice it.
  size_t first = 0;
  while (first + 1 < flood.samples.size() && flood.samples[first].clients < 2 * static_cast<int>(kMaxGuessRecords))
    ++first;
  const Sample& full = flood.samples[first];
  const Sample& end = flood.samples.back();
  const double growth = end.rssMb - full.rssMb;
  Emit({"Remote guard: " + what + ", resident memory at " + at + " clients (" +
            Fixed(clients / flood.seconds, 0) + " clients/s, " +
            Fixed(static_cast<double>(flood.lines) / clients, 1) + " journal lines a client)",
        memory + " MB", "at " + Thousands(full.clients) + ": " + Fixed(full.rssMb, 1) + " MB",
        RatioText(end.rssMb, full.rssMb),
        "growth after " + Thousands(full.clients) + " < " + Fixed(kGrowthTargetMb, 0) + " MB: " +
            Verdict(growth < kGrowthTargetMb)});
  Emit({"Remote guard: " + what + ", address records (password + connection-line tables) at " + at + " clients",
        records, "cap " + std::to_string(kMaxGuessRecords) + " + " + std::to_string(LineFold::kMaxAddresses), "-",
        "<= " + std::to_string(kRecordCap) + ": " + Verdict(mostRecords <= kRecordCap)});
}

int Main(int argc, char** argv) {
  std::string noV6;
  const bool v6 = OwnNetwork(&noV6);
  if (!v6) Say("guessmemory: IPv6 not measured: " + noV6);
  QCoreApplication app(argc, argv);
  qInstallMessageHandler(CountLine);

  const int clients = static_cast<int>(Quick() ? 12000 : 100000);
  std::vector<int> checkpoints;
  for (const int c : {0, 2000, 5000, 10000, 25000, 50000, 100000})
    if (c < clients) checkpoints.push_back(c);
  checkpoints.push_back(clients);

  NoWindow view;
  Store store;
  store.Password = "bench-secret";
  RemoteServer server(store, view);
  // The server for one /64 opens now: after 100,000 clients nearly every
  // port of the ephemeral range is held by one of their closed sockets.
  RemoteServer fresh(store, view);
  if (!OpenOnFreePort(server, store) || !OpenOnFreePort(fresh, store)) {
    Say("guessmemory: the server did not open");
    return 1;
  }
  int status = 0;

  Say("guessmemory: " + std::to_string(clients) + " IPv4 addresses guessing once each");
  const Flood v4 = RunFlood(app, server, clients, checkpoints, V4Source);
  EmitCurve(Thousands(clients) + " IPv4 addresses guessing once each", v4, clients);
  status |= v4.ok ? 0 : 1;

  if (v6) {
    Say("guessmemory: " + std::to_string(clients) + " IPv6 addresses, each in a /64 of its own");
    const Flood own = RunFlood(app, server, clients, checkpoints, V6OwnNetwork);
    EmitCurve(Thousands(clients) + " IPv6 addresses guessing once each, each in a /64 of its own", own, clients);
    status |= own.ok ? 0 : 1;

    // The same /64 from now on: the records of the flood before are still
    // held, so a second server counts this on its own.
    const int sameNet = Quick() ? 500 : 5000;
    Say("guessmemory: " + std::to_string(sameNet) + " IPv6 addresses of one /64");
    const Flood one = RunFlood(app, fresh, sameNet, {0, sameNet}, V6OneNetwork);
    if (one.ok && one.samples.size() == 2) {
      Emit({"Remote guard: " + Thousands(sameNet) + " IPv6 addresses of one /64 guessing once each: address records / "
                "passwords compared",
            std::to_string(one.samples.back().records) + " / " + std::to_string(one.compared), "-", "-",
            "2 records (one a table), 5 compared (then locked out): " +
                Verdict(one.samples.back().records == 2 && one.compared == kFailuresToLockOut)});
    } else {
      Emit({"Remote guard: IPv6 addresses of one /64", "did not finish: " + one.error, "-", "-", "-"});
      status = 1;
    }
  } else {
    Emit({"Remote guard: IPv6 addresses guessing once each", "not measured: " + noV6, "-", "-", "-"});
  }
  fresh.Release();
  server.Release();
  return status;
}

}  // namespace
}  // namespace quibrano::bench

int main(int argc, char** argv) { return quibrano::bench::Main(argc, argv); }

// What the remote server's guards cost and give. Password guessing from one
// address: answers per second before the lockout (every guess compared) and
// during it (answered without comparing), and the comparisons a guesser gets
// through ten minutes of lockouts; the server runs in this process on a
// clock that can be sped up. Then a legitimate client's "repeat" against the
// real program while 256 idle connections hold every place, and while a
// brute-force client runs besides, against the same client on a quiet server.
#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "benchenv.h"
#include "benchprograms.h"
#include "clock.h"
#include "programundertest.h"
#include "remoteprotocol.h"
#include "remoteserver.h"
#include "resultrows.h"
#include "stats.h"
#include "store.h"
#include "tcpclient.h"

namespace quibrano::bench {
namespace {

constexpr int kReplyTimeoutMs = 3000;
constexpr double kLatencyTargetRatio = 2.0;
constexpr int kComparisonsTarget = 5;

// Steady time that a test of ten minutes can skip through.
class WarpClock : public Clock {
 public:
  LocalTime Now() const override { return {}; }
  int64_t MonotonicMs() const override { return Clock::MonotonicMs() + skippedMs_.load(); }
  void Skip(int64_t ms) { skippedMs_ += ms; }

 private:
  std::atomic<int64_t> skippedMs_{0};
};

class NoWindow : public RemoteView {
 public:
  void ShowClients(int) override {}
  void SwitchRemoteOff() override {}
};

// Runs work on a thread of its own while this thread serves the server's
// events; returns when work has finished.
void WhileServing(QCoreApplication& app, const std::function<void()>& work) {
  std::atomic<bool> done{false};
  std::thread thread([&] {
    work();
    done = true;
  });
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &app, [&] {
    if (done) app.quit();
  });
  poll.start(5);
  app.exec();
  thread.join();
}

bool Guess(TcpClient& client, const char* expected) {
  const auto reply = client.Ask("Pass:guess", kReplyTimeoutMs);
  return reply && *reply == expected;
}

int PasswordRows(QCoreApplication& app, double durationMs) {
  WarpClock clock;
  SetClock(&clock);
  NoWindow view;
  Store store;
  RemoteServer server(store, view);
  store.Password = "bench-secret";
  store.RemotePort = std::to_string(FreePort());
  server.SwitchChanged(true);
  if (!server.IsListening()) {
    Say("remoteguard: the server did not open");
    return 1;
  }
  const uint16_t port = server.ListeningPort();
  const int addresses = Quick() ? 50 : 400;

  // Before the lockout: the first five guesses of fresh addresses, each
  // compared. Connecting is not timed.
  double comparedMs = 0;
  int compared = 0;
  bool ok = true;
  WhileServing(app, [&] {
    for (int a = 0; a < addresses && ok; ++a) {
      TcpClient client;
      std::string error;
      if (!client.Open(port, true, kReplyTimeoutMs, &error, LoopbackSource(20, a))) {
        ok = false;
        break;
      }
      const double t0 = SteadyMs();
      for (int g = 0; g < kFailuresToLockOut; ++g) ok = ok && Guess(client, "nolegal");
      comparedMs += SteadyMs() - t0;
      compared += kFailuresToLockOut;
    }
  });
  const uint64_t comparisonsBefore = server.PasswordComparisons();

  // During the lockout: one address keeps guessing for the whole run.
  int64_t lockedAnswers = 0;
  double lockedMs = 0;
  WhileServing(app, [&] {
    TcpClient client;
    std::string error;
    if (!client.Open(port, true, kReplyTimeoutMs, &error, LoopbackSource(21, 0))) {
      ok = false;
      return;
    }
    for (int g = 0; g < kFailuresToLockOut; ++g) ok = ok && Guess(client, "nolegal");
    const double t0 = SteadyMs();
    while (ok && SteadyMs() - t0 < durationMs) {
      ok = Guess(client, "nolegal");
      ++lockedAnswers;
    }
    lockedMs = SteadyMs() - t0;
  });
  const uint64_t comparisonsLocked = server.PasswordComparisons() - comparisonsBefore - kFailuresToLockOut;

  // Ten minutes of lockouts, with the clock sped up 100 times: what the
  // guesser gets compared after its first lockout.
  const uint64_t atLockout = server.PasswordComparisons() + kFailuresToLockOut;
  std::atomic<bool> skipping{false};
  QTimer warp;
  QObject::connect(&warp, &QTimer::timeout, &app, [&] {
    if (skipping) clock.Skip(990);  // with the 10 ms that pass: 100 times
  });
  warp.start(10);
  const int64_t tenMinutesMs = 10 * 60 * 1000;
  WhileServing(app, [&] {
    TcpClient client;
    std::string error;
    if (!client.Open(port, true, kReplyTimeoutMs, &error, LoopbackSource(22, 0))) {
      ok = false;
      return;
    }
    for (int g = 0; g < kFailuresToLockOut; ++g) ok = ok && Guess(client, "nolegal");
    const int64_t start = clock.MonotonicMs();
    skipping = true;
    while (ok && clock.MonotonicMs() - start < tenMinutesMs) {
      const auto reply = client.Ask("Pass:guess", kReplyTimeoutMs);
      ok = reply && *reply == "nolegal";
    }
    skipping = false;
  });
  warp.stop();
  const uint64_t inTenMinutes = server.PasswordComparisons() - atLockout;
  server.Release();
  SetClock(nullptr);
  if (!ok) {
    Say("remoteguard: a guess went unanswered or was answered unexpectedly");
    return 1;
  }

  const double before = compared / (comparedMs / 1000);
  const double during = static_cast<double>(lockedAnswers) / (lockedMs / 1000);
  Emit({"Remote: password guesses answered per second from one address, before the lockout (compared) / "
        "during it (not compared)",
        Fixed(before, 0) + " / " + Fixed(during, 0) + " per s", "-", "-", "-"});
  Emit({"Remote: passwords compared for one guessing address, during a lockout (" + Fixed(lockedMs / 1000, 0) +
            " s) / in the ten minutes after the first lockout (clock x100)",
        std::to_string(comparisonsLocked) + " / " + std::to_string(inTenMinutes), "-", "-",
        "<= " + std::to_string(kComparisonsTarget) + " per ten minutes: " +
            Verdict(comparisonsLocked == 0 && inTenMinutes <= kComparisonsTarget)});
  return 0;
}

// A legitimate client asking "repeat" as fast as it gets answers.
std::vector<double> RoundTrips(uint16_t port, double durationMs, bool& ok) {
  TcpClient client;
  std::string error;
  std::vector<double> ms;
  if (!client.Open(port, true, kReplyTimeoutMs, &error, LoopbackSource(30, 0))) {
    Say("remoteguard: legitimate client: " + error);
    ok = false;
    return ms;
  }
  const double end = SteadyMs() + durationMs;
  while (SteadyMs() < end) {
    const double t0 = SteadyMs();
    if (!client.Ask("repeat", kReplyTimeoutMs)) {
      ok = false;
      break;
    }
    ms.push_back(SteadyMs() - t0);
  }
  if (!ms.empty()) ms.erase(ms.begin());
  return ms;
}

int LatencyRows(double durationMs) {
  Controller controller;
  ControllerOptions options;
  options.linkOpen = false;
  options.remote = true;
  options.programs = LoadIdlePrograms;
  std::string error;
  if (!controller.Start(options, &error)) {
    Say("remoteguard: " + error);
    return 1;
  }
  const uint16_t port = controller.RemotePort();
  bool ok = true;
  const Summary quiet = Summarize(RoundTrips(port, durationMs, ok));

  // Every place held by a silent connection, sixteen per address.
  std::vector<std::unique_ptr<TcpClient>> idle;
  for (size_t i = 0; i < kMaxConnections && ok; ++i) {
    idle.push_back(std::make_unique<TcpClient>());
    const std::string from = LoopbackSource(31, static_cast<int>(i / kMaxConnectionsPerAddress));
    ok = idle.back()->Open(port, true, kReplyTimeoutMs, &error, from);
  }
  const Summary held = Summarize(RoundTrips(port, durationMs, ok));

  std::atomic<bool> stop{false};
  std::atomic<int64_t> guesses{0};
  std::thread brute([&] {
    TcpClient client;
    std::string e;
    if (!client.Open(port, true, kReplyTimeoutMs, &e, LoopbackSource(32, 0))) return;
    while (!stop && client.Ask("Pass:guess", kReplyTimeoutMs)) ++guesses;
  });
  const Summary attacked = Summarize(RoundTrips(port, durationMs, ok));
  stop = true;
  brute.join();
  controller.Stop();
  if (!ok) {
    Say("remoteguard: the legitimate client went unanswered: " + error);
    return 1;
  }
  auto row = [&](const std::string& what, const Summary& s) {
    Emit({"Remote: legitimate client's repeat p50 / p99, " + what,
          Fixed(s.median, 3) + " / " + Fixed(s.p99, 3) + " ms",
          "quiet " + Fixed(quiet.median, 3) + " / " + Fixed(quiet.p99, 3) + " ms", RatioText(s.median, quiet.median),
          "p50 <= 2x quiet: " + Verdict(s.count > 0 && s.median <= kLatencyTargetRatio * quiet.median)});
  };
  row("256 idle connections held", held);
  row("256 idle held and a brute-force client (" +
          Fixed(static_cast<double>(guesses.load()) / (durationMs / 1000), 0) + " guesses/s)",
      attacked);
  return 0;
}

int Main(int argc, char** argv) {
  const double durationMs = Quick() ? 1000 : 5000;
  int status = 0;
  {
    QCoreApplication app(argc, argv);
    status |= PasswordRows(app, durationMs);
  }
  status |= LatencyRows(durationMs);
  return status;
}

}  // namespace
}  // namespace quibrano::bench

int main(int argc, char** argv) { return quibrano::bench::Main(argc, argv); }

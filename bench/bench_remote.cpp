// The remote server of the real program under load: "repeat" round trips from
// 1, 10 and 100 clients at once, each client asking again as soon as it has
// its answer, with the link closed and with the link open to a simulated
// board. Baseline: the same client code against a minimal echo server, the
// floor of the machine; for the link open, the link closed.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <latch>
#include <mutex>
#include <thread>

#include "benchenv.h"
#include "benchprograms.h"
#include "programundertest.h"
#include "echoserver.h"
#include "resultrows.h"
#include "stats.h"
#include "tcpclient.h"

namespace quibrano::bench {
namespace {

constexpr int kReplyTimeoutMs = 3000;
constexpr double kTargetRatio = 1.5;
// The link open may cost the remote server's p99 no more than it did (1.05x).
constexpr double kOpenClosedTarget = 1.05;

struct Load {
  std::vector<double> roundTripsMs;
  double perSecond = 0;
  int clients = 0;
  int refused = 0;  // connections the server closed or never took
  int failed = 0;   // clients whose question went unanswered
};

Load Drive(uint16_t port, bool greeting, int clients, double durationMs) {
  Load load;
  load.clients = clients;
  std::mutex mutex;
  std::latch connected(clients);
  std::latch go(1);
  double endMs = 0;
  int64_t messages = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      TcpClient client;
      std::string error;
      // Each client from an address of its own, as clients on many
      // machines: the server allows few connections per address.
      const bool open = client.Open(port, greeting, kReplyTimeoutMs, &error, LoopbackSource(1, i));
      connected.count_down();
      go.wait();
      if (!open) {
        std::lock_guard lock(mutex);
        ++load.refused;
        return;
      }
      std::vector<double> mine;
      bool failed = false;
      while (SteadyMs() < endMs) {
        const double t0 = SteadyMs();
        if (!client.Ask("repeat", kReplyTimeoutMs)) {
          failed = true;
          break;
        }
        mine.push_back(SteadyMs() - t0);
      }
      std::lock_guard lock(mutex);
      // The first answer of each client also pays for waking things up.
      if (!mine.empty()) mine.erase(mine.begin());
      messages += static_cast<int64_t>(mine.size());
      load.roundTripsMs.insert(load.roundTripsMs.end(), mine.begin(), mine.end());
      if (failed) ++load.failed;
    });
  }
  connected.wait();
  const double startMs = SteadyMs();
  endMs = startMs + durationMs;
  go.count_down();
  for (auto& t : threads) t.join();
  load.perSecond = static_cast<double>(messages) / (durationMs / 1000);
  return load;
}

// One turn of `turns` into the whole load.
void Add(Load& into, const Load& turn, int turns) {
  into.clients = turn.clients;
  into.roundTripsMs.insert(into.roundTripsMs.end(), turn.roundTripsMs.begin(), turn.roundTripsMs.end());
  into.perSecond += turn.perSecond / turns;
  into.refused = std::max(into.refused, turn.refused);
  into.failed = std::max(into.failed, turn.failed);
}

std::string Cell(const Summary& s, double perSecond) {
  return Fixed(s.median, 3) + " / " + Fixed(s.p99, 3) + " ms; " + Fixed(perSecond, 0) + "/s";
}

void LoadRow(const std::string& link, const Load& load, const Load& echo, bool withTarget) {
  const Summary s = Summarize(load.roundTripsMs);
  const Summary e = Summarize(echo.roundTripsMs);
  std::string figure = "Remote: repeat round trip, link " + link + ", " + std::to_string(load.clients) + " client" +
                       (load.clients == 1 ? "" : "s");
  if (load.refused > 0)
    figure += " (" + std::to_string(load.clients - load.refused) + " served, " + std::to_string(load.refused) +
              " turned away)";
  if (load.failed > 0) figure += " (" + std::to_string(load.failed) + " unanswered)";
  figure += ": p50 / p99; messages per second";
  const std::string target =
      withTarget ? "p50 <= 1.5x echo: " + Verdict(s.count > 0 && s.median <= kTargetRatio * e.median) : "-";
  Emit({figure, Cell(s, load.perSecond), "echo " + Cell(e, echo.perSecond), RatioText(s.median, e.median), target});
}

int Main() {
  const double durationMs = Quick() ? 1000 : 5000;
  const int counts[] = {1, 10, 100};
  // Forked before any thread exists.
  EchoServer echo;
  std::string error;
  if (!echo.Start(&error)) {
    Say("remote: " + error);
    return 1;
  }
  Say("remote: echo server, " + Fixed(durationMs / 1000, 0) + " s per load");
  std::vector<Load> echoLoads;
  for (const int n : counts) echoLoads.push_back(Drive(echo.Port(), false, n, durationMs));

  // Both controllers run at once and take turns at each load, so the
  // comparison of link open and closed meets the same machine.
  Controller controllers[2];
  for (const bool linkOpen : {false, true}) {
    ControllerOptions options;
    options.linkOpen = linkOpen;
    options.remote = true;
    options.programs = LoadIdlePrograms;
    if (!controllers[linkOpen ? 1 : 0].Start(options, &error)) {
      Say("remote: " + error);
      return 1;
    }
  }
  const int turns = Quick() ? 2 : 10;
  Say("remote: controllers with the link closed and open, " + std::to_string(turns) + " turns each per load");
  std::vector<Load> loads[2];
  for (const int n : counts) {
    for (const int open : {0, 1}) loads[open].push_back(Load{});
    for (int turn = 0; turn < turns; ++turn)
      for (const int open : {0, 1})
        Add(loads[open].back(), Drive(controllers[open].RemotePort(), true, n, durationMs / turns), turns);
  }
  for (auto& c : controllers) c.Stop();

  for (const int open : {0, 1})
    for (size_t i = 0; i < std::size(counts); ++i)
      LoadRow(open == 1 ? "open" : "closed", loads[open][i], echoLoads[i], open == 0);
  for (size_t i = 0; i < std::size(counts); ++i) {
    const Summary o = Summarize(loads[1][i].roundTripsMs);
    const Summary c = Summarize(loads[0][i].roundTripsMs);
    Emit({"Remote: repeat round trip p99, link open against link closed, " + std::to_string(counts[i]) + " client" +
              (counts[i] == 1 ? "" : "s"),
          Fixed(o.p99, 3) + " ms", "closed " + Fixed(c.p99, 3) + " ms", RatioText(o.p99, c.p99),
          "<= " + Fixed(kOpenClosedTarget, 2) + "x: " + Verdict(o.count > 0 && o.p99 <= kOpenClosedTarget * c.p99)});
  }
  return 0;
}

}  // namespace
}  // namespace quibrano::bench

int main() { return quibrano::bench::Main(); }

// A device missing at start: the real program, headless, with COM1 naming a
// path where nothing is yet, as a service started before its USB adapter.
// What the waiting costs (CPU share of a core over ten seconds, and the
// journal lines it writes meanwhile), and how soon the board is polled once
// the device appears at that path (a simulated board's pty, linked there).
// Baseline for the CPU: the same program over the same seconds with its
// board there from the start.
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "benchenv.h"
#include "benchprograms.h"
#include "boardsim.h"
#include "procstat.h"
#include "programundertest.h"
#include "resultrows.h"
#include "stats.h"

namespace quibrano::bench {
namespace {

constexpr double kCpuTargetPercent = 1;
constexpr double kAppearTargetMs = 3000;
constexpr double kPollWaitMs = 20000;
constexpr uint8_t kPollByte = 0x73;

ControllerOptions Options(bool linkOpen) {
  ControllerOptions options;
  options.linkOpen = linkOpen;
  options.programs = LoadIdlePrograms;
  return options;
}

// The program has read its files and tried the device once.
bool WaitUntilTried(Controller& program) {
  const double deadline = SteadyMs() + 20000;
  while (SteadyMs() < deadline) {
    if (program.LogHas("cannot be opened")) return true;
    if (!program.Process().Running()) return false;
    SleepMs(20);
  }
  return false;
}

int LinesHolding(const std::string& log, const std::string& text) {
  std::istringstream lines(log);
  int count = 0;
  for (std::string line; std::getline(lines, line);) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

// The device appears at the path the program waits on; the time until the
// board gets its first poll byte, NaN when none came.
double AppearToFirstPoll(Controller& program) {
  BoardSim::Options options;
  options.link = program.Device();
  options.pace = true;
  BoardSim board(options);
  const double boardStart = SteadyMs();
  std::string error;
  if (!board.Start(&error)) {
    Say("devicewait: " + error);
    return NAN;
  }
  const double appeared = SteadyMs();  // the link is in place once Start returns
  while (SteadyMs() - appeared < kPollWaitMs) {
    for (const ReceivedByte& b : board.Received())
      if (b.value == kPollByte) return boardStart + static_cast<double>(b.ms) - appeared;
    SleepMs(2);
  }
  return NAN;
}

int Main() {
  const double waitMs = Quick() ? 4000 : 10000;
  const int samples = Quick() ? 3 : 8;

  Say("devicewait: the program waiting " + Fixed(waitMs / 1000, 0) + " s for a missing device, beside one with its board");
  Controller waiting;
  Controller polling;
  std::string error;
  if (!waiting.Start(Options(false), &error) || !polling.Start(Options(true), &error)) {
    Say("devicewait: " + error);
    return 1;
  }
  if (!WaitUntilTried(waiting)) {
    Say("devicewait: the program never said it could not open the device: " + waiting.LogTail());
    return 1;
  }
  SleepMs(1000);  // past the start-up work
  const double cpuWaiting0 = ThreadsCpuSeconds(waiting.Process().Pid()).value_or(NAN);
  const double cpuPolling0 = ThreadsCpuSeconds(polling.Process().Pid()).value_or(NAN);
  const size_t logBefore = waiting.LogText().size();
  const double t0 = SteadyMs();
  SleepMs(waitMs);
  const double wallS = (SteadyMs() - t0) / 1000;
  const double cpuWaiting = (ThreadsCpuSeconds(waiting.Process().Pid()).value_or(NAN) - cpuWaiting0) / wallS * 100;
  const double cpuPolling = (ThreadsCpuSeconds(polling.Process().Pid()).value_or(NAN) - cpuPolling0) / wallS * 100;
  const std::string during = waiting.LogText().substr(logBefore);
  const int linesWhileWaiting = LinesHolding(during, "quibrano.");
  polling.Stop();

  Say("devicewait: " + std::to_string(samples) + " times the device appearing, at random moments of the retry");
  std::vector<double> appearMs;
  std::mt19937 random(20261213);
  std::uniform_real_distribution<double> phase(0, 2000);
  for (int i = 0; i < samples; ++i) {
    // The first sample is the program measured above; each further one a
    // fresh program waiting for its device.
    std::unique_ptr<Controller> fresh;
    if (i > 0) fresh = std::make_unique<Controller>();
    Controller& program = fresh ? *fresh : waiting;
    if (fresh && (!program.Start(Options(false), &error) || !WaitUntilTried(program))) {
      Say("devicewait: the program did not start waiting: " + error + " " + program.LogTail());
      return 1;
    }
    SleepMs(phase(random));
    const double ms = AppearToFirstPoll(program);
    if (std::isnan(ms)) {
      Say("devicewait: the board was never polled after it appeared: " + program.LogTail());
      return 1;
    }
    appearMs.push_back(ms);
  }
  waiting.Stop();

  Emit(NumberRow("Device missing at start: CPU share of a core while waiting (" + Fixed(wallS, 0) + " s)", cpuWaiting,
                 cpuPolling, 3, "%",
                 "< 1 %: " + Verdict(cpuWaiting < kCpuTargetPercent) + " (baseline: its board there, polled)"));
  Emit({"Device missing at start: journal lines while waiting " + Fixed(wallS, 0) + " s (retry every 2 s)",
        std::to_string(linesWhileWaiting), "-", "-", "0 (the reason said once, at start): " + Verdict(linesWhileWaiting == 0)});
  const Summary appear = Summarize(appearMs);
  Emit({"Device missing at start: device appears to first poll byte (" + std::to_string(samples) +
            " samples), median / max",
        Fixed(appear.median, 0) + " / " + Fixed(appear.max, 0) + " ms", "retry interval 2000 ms",
        RatioText(appear.max, 2000), "<= 3000 ms: " + Verdict(appear.max <= kAppearTargetMs)});
  return 0;
}

}  // namespace
}  // namespace quibrano::bench

int main() { return quibrano::bench::Main(); }

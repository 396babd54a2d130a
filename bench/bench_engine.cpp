// The switching engine alone: what one second tick costs with every relay
// busy, in time (Google Benchmark) and in instructions (callgrind over a run
// of ticks), each against the tick with no rule to run. Then the jumps of
// local time in the zone Europe/Berlin: the longest tick while an hour (and
// the two-hour bound) of skipped seconds is evaluated late, and a simulated
// year with both daylight-saving changes, counting the program instants that
// switched exactly once against the count expected.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "benchenv.h"
#include "benchprograms.h"
#include "googlebench.h"
#include "childprocess.h"
#include "clock.h"
#include "datetime.h"
#include "relayplan.h"
#include "resultrows.h"
#include "secondtick.h"
#include "suntimes.h"
#include "stats.h"
#include "store.h"

namespace quibrano::bench {
namespace {

// The store and tick history the engine runs on.
Store store;
TickHistory history;

enum Scenario : int { kIdle = 0, kTimerPrograms = 1, kRandomWindows = 2 };

constexpr const char* kScenarioNames[] = {"idle", "timer", "random"};

void Load(int scenario) {
  if (scenario == kTimerPrograms) {
    LoadTimerPrograms(store);
  } else if (scenario == kRandomWindows) {
    LoadRandomWindows(store);
  } else {
    LoadIdlePrograms(store);
  }
}

// Monday 13 May 2024, 00:00:00.030: ticks land just after the whole second,
// as Timer2 makes them.
LocalTime Start() { return {DaysFromCivil({2024, 5, 13}), 30}; }

FakeClock& TheClock() {
  static FakeClock clock;
  return clock;
}

void Tick() {
  TheClock().Advance(1000);
  benchmark::DoNotOptimize(SecondTick(store, history));
}

void BM_SecondTick(benchmark::State& state) {
  Load(static_cast<int>(state.range(0)));
  TheClock().Set(Start());
  SetClock(&TheClock());
  for (auto _ : state) Tick();
  SetClock(nullptr);
  state.SetLabel(kScenarioNames[state.range(0)]);
}
BENCHMARK(BM_SecondTick)->Arg(kIdle)->Arg(kTimerPrograms)->Arg(kRandomWindows);

}  // namespace
}  // namespace quibrano::bench

// The run that callgrind counts: only this function's instructions (and what
// it calls) are collected.
extern "C" __attribute__((noinline)) void quibrano_bench_run_ticks(int64_t ticks) {
  for (int64_t i = 0; i < ticks; ++i) quibrano::bench::Tick();
}

namespace quibrano::bench {
namespace {

// --- Jumps of local time ------------------------------------------------------

// The zone of the jump rows, set for them and put back after.
class BerlinZone {
 public:
  BerlinZone() {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  ~BerlinZone() {
    if (hadOld_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

// Milliseconds since 1970 UTC of a Berlin wall-clock time, winter (UTC+1) or
// summer time (UTC+2).
int64_t BerlinMs(CivilDate d, int h, int m, int s, bool summer) {
  const int64_t days = DaysFromCivil(d) - DaysFromCivil({1970, 1, 1});
  return ((days * 24 + h - (summer ? 2 : 1)) * 60 + m) * 60'000 + s * 1000;
}

// CPU time of this thread: on a shared machine the wall time would also count
// the moments another process held the core.
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct ReplayTimes {
  std::vector<double> longestMs;  // per run, the longest tick (the jump's)
  std::vector<double> otherMs;    // every other tick
};

// Runs of ten ticks before and after local time jumps (ten seconds after
// startUtcMs: by jumpMs, or by itself at a daylight-saving change), with
// every relay in timer mode.
ReplayTimes TimeReplays(int runs, int64_t startUtcMs, int64_t jumpMs) {
  ReplayTimes times;
  ZonedFakeClock clock;
  SetClock(&clock);
  for (int run = 0; run < runs; ++run) {
    LoadTimerPrograms(store);
    history = TickHistory{};
    clock.SetUtcMs(startUtcMs + 30);
    double longest = 0;
    for (int i = 0; i < 20; ++i) {
      if (i == 10 && jumpMs != 0) clock.Jump(jumpMs);
      const double start = ThreadCpuMs();
      const TickResult result = SecondTick(store, history);
      const double took = ThreadCpuMs() - start;
      benchmark::DoNotOptimize(result);
      if (took > longest) {
        if (longest > 0) times.otherMs.push_back(longest);
        longest = took;
      } else {
        times.otherMs.push_back(took);
      }
      clock.Advance(1000);
    }
    times.longestMs.push_back(longest);
  }
  SetClock(nullptr);
  return times;
}

void EmitReplayRow(const std::string& figure, const ReplayTimes& t) {
  const Summary longest = Summarize(t.longestMs);
  const Summary other = Summarize(t.otherMs);
  Emit({figure, Fixed(longest.median, 3) + " / " + Fixed(longest.max, 3) + " ms",
        "ordinary tick " + Fixed(other.median, 4) + " ms", RatioText(longest.median, other.median),
        "<= 5 ms: " + Verdict(longest.max <= 5.0)});
}

struct YearCount {
  int64_t exactlyOnce = 0;
  int64_t expected = 0;
  int64_t twice = 0;   // or more
  int64_t missed = 0;
  int64_t pulses = 0;
  int64_t minutes = 0;  // of local time advanced
  int64_t days = 0;
};

// Ticks through whole local days from the first day on, every relay but
// relay 6 in timer mode (the benchmark's programs, several of them in the
// hours the changes skip or repeat), relay 6 giving the clock pulse. Each
// start and end of each program on each day should switch its relay once.
void CountDays(CivilDate first, int days, YearCount& count) {
  LoadTimerPrograms(store);
  store.Modes(5) = ClockPulse;
  history = TickHistory{};
  const int64_t firstDay = DaysFromCivil(first);
  constexpr int kInstants = (kRelays - 1) * kSlots * 2;
  std::vector<uint8_t> seen(static_cast<size_t>(days) * kInstants, 0);

  ZonedFakeClock clock;
  SetClock(&clock);
  // Local midnight of the first day, winter or summer time as it falls.
  clock.SetUtcMs(BerlinMs(first, 0, 0, 0, false) + 30);
  if (clock.Now().ms != 30) clock.SetUtcMs(BerlinMs(first, 0, 0, 0, true) + 30);
  const LocalTime start = clock.Now();
  while (clock.Now().day < firstDay + days) {
    const TickResult result = SecondTick(store, history);
    for (const RelayChange& c : result.changes) {
      if (c.relay == 5) {
        if (c.on) ++count.pulses;
        continue;
      }
      if (c.cause.kind != CauseKind::TimerProgram) continue;
      const int64_t day = static_cast<int64_t>(store.NowDate) - firstDay;
      const size_t at = static_cast<size_t>(day) * kInstants +
                        static_cast<size_t>((c.relay * kSlots + c.cause.index - 1) * 2 + (c.on ? 0 : 1));
      if (day >= 0 && day < days && seen[at] < 255) ++seen[at];
    }
    clock.Advance(1000);
  }
  const LocalTime end = clock.Now();
  SetClock(nullptr);
  count.minutes += ((end.day - start.day) * kMsPerDay + (end.ms - start.ms)) / 60'000;
  count.expected += static_cast<int64_t>(seen.size());
  count.days += days;
  for (const uint8_t n : seen) {
    if (n == 1) ++count.exactlyOnce;
    if (n > 1) ++count.twice;
    if (n == 0) ++count.missed;
  }
}

// A 14-day plan for six busy relays: every relay in Timer mode with six
// programs, half of them following the sun at a place, across the spring
// change, against one second tick of the same store.
void PlanRow() {
  BerlinZone zone;
  LoadTimerPrograms(store);
  store.Location = Place{52.52, 13.405};
  for (int r = 0; r < kRelays; ++r)
    for (int p = 0; p < kSlots; p += 2) store.Rules.programs[r][p].start.follow = SunOffset{p % 4 == 0, -1800};
  ForgetSunDay(store);
  const int64_t from = BerlinMs({2027, 3, 20}, 12, 0, 0, false) / 1000;
  std::vector<double> ms;
  size_t switches = 0;
  for (int run = 0; run < (Quick() ? 10 : 100); ++run) {
    const double start = ThreadCpuMs();
    const Plan plan = MakePlan(store, from, kPlanDaysMax);
    ms.push_back(ThreadCpuMs() - start);
    switches = 0;
    for (const RelayPlan& relay : plan.relays) switches += relay.switches.size();
    benchmark::DoNotOptimize(plan);
  }
  const Summary took = Summarize(ms);
  Emit({"Engine: 14-day plan CPU time, 6 relays x 6 timer programs, half following the sun (" +
            std::to_string(switches) + " switches), median / max",
        Fixed(took.median, 3) + " / " + Fixed(took.max, 3) + " ms", "-", "-",
        "<= 20 ms: " + Verdict(took.max <= 20.0)});
}

void JumpRows() {
  BerlinZone zone;
  const int runs = Quick() ? 5 : 30;
  Say("engine: timing the ticks that catch up an hour of local time");
  EmitReplayRow("Engine: longest tick CPU time, spring change (1 h of skipped seconds caught up), median / max",
                TimeReplays(runs, BerlinMs({2027, 3, 28}, 1, 59, 50, false), 0));
  EmitReplayRow("Engine: longest tick CPU time, local time 2 h ahead (the bound), median / max",
                TimeReplays(runs, BerlinMs({2027, 6, 15}, 11, 59, 50, true), 2 * 3600'000));

  YearCount year;
  if (Quick()) {
    Say("engine: two days around each daylight-saving change (quick)");
    CountDays({2027, 3, 27}, 2, year);
    CountDays({2027, 10, 30}, 2, year);
  } else {
    Say("engine: a simulated year, 2027, second by second");
    CountDays({2027, 1, 1}, 365, year);
  }
  const std::string span = std::to_string(year.days) + " days";
  Emit({"Engine: program instants switched exactly once over " + span + " with both changes",
        std::to_string(year.exactlyOnce) + " (twice " + std::to_string(year.twice) + ", missed " +
            std::to_string(year.missed) + ")",
        std::to_string(year.expected) + " expected", RatioText(static_cast<double>(year.exactlyOnce),
                                                                static_cast<double>(year.expected)),
        "equal: " + Verdict(year.exactlyOnce == year.expected)});
  Emit({"Engine: clock pulses over " + span + " with both changes", std::to_string(year.pulses),
        std::to_string(year.minutes) + " minutes of local time", "-",
        "equal: " + Verdict(year.pulses == year.minutes)});
}

// Driver mode: load the scenario, warm the caches of the time texts, run.
int RunTicks(int scenario, int64_t ticks) {
  Load(scenario);
  TheClock().Set(Start());
  SetClock(&TheClock());
  for (int i = 0; i < 100; ++i) Tick();
  quibrano_bench_run_ticks(ticks);
  SetClock(nullptr);
  return 0;
}

std::string SelfPath() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string FindValgrind() {
  for (const char* path : {"/usr/bin/valgrind", "/usr/local/bin/valgrind"})
    if (access(path, X_OK) == 0) return path;
  return {};
}

// Instructions per tick of a scenario; NaN when callgrind could not count.
double InstructionsPerTick(const std::string& valgrind, int scenario, int64_t ticks) {
  const std::string out = "/tmp/quibrano-bench-callgrind-" + std::to_string(getpid()) + "-" +
                          std::to_string(scenario) + ".out";
  ChildProcess run;
  ChildProcess::Options options;
  options.program = valgrind;
  options.args = {"--tool=callgrind", "--callgrind-out-file=" + out, "--toggle-collect=quibrano_bench_run_ticks",
                  SelfPath(), "--ticks", std::to_string(scenario), std::to_string(ticks)};
  std::string error;
  if (!run.Start(options, &error)) {
    Say(error);
    return NAN;
  }
  while (run.Running()) SleepMs(20);
  const std::string status = run.Stop();
  std::ifstream in(out);
  std::string line;
  double total = NAN;
  while (std::getline(in, line)) {
    for (const char* key : {"totals: ", "summary: "}) {
      if (line.rfind(key, 0) != 0) continue;
      int64_t value = 0;
      const char* first = line.data() + std::strlen(key);
      if (std::from_chars(first, line.data() + line.size(), value).ec == std::errc{})
        total = static_cast<double>(value);
    }
  }
  std::remove(out.c_str());
  // A driver that did not run its ticks to the end counts nothing useful.
  if (status != "exit 0" || !(total > 0)) {
    Say("callgrind gave no count (" + status + ")");
    return NAN;
  }
  return total / static_cast<double>(ticks);
}

int Main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--ticks") == 0) {
    int scenario = 0;
    int64_t ticks = 0;
    std::from_chars(argv[2], argv[2] + std::strlen(argv[2]), scenario);
    std::from_chars(argv[3], argv[3] + std::strlen(argv[3]), ticks);
    return RunTicks(scenario, ticks);
  }

  MedianCollector collector;
  Say("engine: timing the second tick");
  RunGoogleBenchmarks(argc, argv, collector);

  const double idle = collector.MedianNs("idle");
  const double timer = collector.MedianNs("timer");
  const double random = collector.MedianNs("random");
  Emit(NumberRow("Engine: second tick CPU time, 6 relays x 6 timer programs (median)", timer / 1000, idle / 1000, 2, "us"));
  Emit(NumberRow("Engine: second tick CPU time, 6 relays x 3 random windows (median)", random / 1000, idle / 1000, 2, "us"));
  JumpRows();
  PlanRow();

  const std::string valgrind = FindValgrind();
  if (valgrind.empty()) {
    Emit({"Engine: instructions per tick", "not measured: valgrind missing", "-", "-", "-"});
    return 0;
  }
  const int64_t ticks = Quick() ? 2000 : 20000;
  Say("engine: counting instructions of " + std::to_string(ticks) + " ticks under callgrind");
  const double idleIr = InstructionsPerTick(valgrind, kIdle, ticks);
  const double timerIr = InstructionsPerTick(valgrind, kTimerPrograms, ticks);
  const double randomIr = InstructionsPerTick(valgrind, kRandomWindows, ticks);
  Emit(NumberRow("Engine: instructions per tick, 6 relays x 6 timer programs", timerIr, idleIr, 0, ""));
  Emit(NumberRow("Engine: instructions per tick, 6 relays x 3 random windows", randomIr, idleIr, 0, ""));
  return 0;
}

}  // namespace
}  // namespace quibrano::bench

int main(int argc, char** argv) { return quibrano::bench::Main(argc, argv); }

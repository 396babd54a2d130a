// What one journal line costs: a relay change formatted through the Qt
// message handler and appended to the journal file (rotation included), and
// also written to standard error (here /dev/null), each against the journal
// off (the handler installed, no file, nothing on standard error). Then what
// it costs a second tick of the controller that switches all six relays,
// each change journaled, against the same tick with the journal off. Last
// the relays' history: a switch counted in memory, and the file written
// whole once a minute at its bound (400 days of six busy relays).
#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "benchenv.h"
#include "clock.h"
#include "controller.h"
#include "datetime.h"
#include "extensions.h"
#include "googlebench.h"
#include "historyfile.h"
#include "historykeeper.h"
#include "journal.h"
#include "journaltext.h"
#include "resultrows.h"
#include "workfolder.h"

namespace quibrano::bench {
namespace {

enum Output : int { kOff = 0, kFile = 1, kFileAndError = 2 };
constexpr const char* kOutputNames[] = {"off", "file", "file+stderr"};

std::string& Folder() {
  static std::string folder;
  return folder;
}

void BM_JournalLine(benchmark::State& state) {
  const int output = static_cast<int>(state.range(0));
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  JournalOptions options;
  options.file = output == kOff ? std::string() : Folder() + "/bench-journal.log";
  options.errorFd = output == kFileAndError ? devNull : -1;
  {
    Journal journal(options);
    journal.Install();
    RelayCause cause{CauseKind::TimerProgram, 2, "Mo-Fr, 07:00:00-22:00:00", false};
    for (auto _ : state) JournalEvent(lcSwitch(), RelayChangeText({2, true, cause}, "Pumpe"));
    journal.Uninstall();
  }
  close(devNull);
  state.SetLabel(kOutputNames[output]);
}
BENCHMARK(BM_JournalLine)->Arg(kOff)->Arg(kFile)->Arg(kFileAndError);

// One second tick of the controller in which every relay's seconds timer
// (on at 0, off at 1, repeated) switches it, so each tick gives six lines.
void BM_SwitchingTick(benchmark::State& state) {
  const int output = static_cast<int>(state.range(0));
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  JournalOptions options;
  options.file = output == kOff ? std::string() : Folder() + "/bench-tick-journal.log";
  options.errorFd = output == kFileAndError ? devNull : -1;
  FakeClock clock;
  clock.Set({DaysFromCivil({2024, 5, 13}), 30});
  SetClock(&clock);
  {
    Journal journal(options);
    journal.Install();
    Store store;
    for (int r = 0; r < kRelays; ++r) {
      store.Modes(r) = SecTimer;
      store.SecondsTimer[r] = {1, 0, 1, -1};
    }
    Controller controller(store);
    Extensions extensions(controller, ExtensionSettings{});
    for (auto _ : state) {
      controller.Timer2Timer();
      clock.Advance(1000);
    }
    journal.Uninstall();
  }
  SetClock(nullptr);
  close(devNull);
  state.SetLabel(std::string("tick ") + kOutputNames[output]);
}
BENCHMARK(BM_SwitchingTick)->Arg(kOff)->Arg(kFileAndError);

void BM_HistorySwitch(benchmark::State& state) {
  HistoryKeeper keeper(Folder() + "/bench-switch.history");
  (void)keeper.Start(0, 0, 0);
  int64_t ms = 0;
  bool on = false;
  for (auto _ : state) {
    on = !on;
    keeper.Changed({2, on, {CauseKind::TimerProgram, 1, {}, false}}, ms / 86'400'000, ms);
    ms += 1000;
  }
  state.SetLabel("history switch");
}
BENCHMARK(BM_HistorySwitch);

void BM_HistoryWrite(benchmark::State& state) {
  History history;
  for (int64_t day = 0; day < kHistoryDays; ++day) {
    HistoryDay d{day, {}};
    for (auto& relay : d.relays) {
      relay.onMs = 12 * 3600'000 + day;
      for (size_t k = 0; k < relay.switches.size(); ++k) relay.switches[k] = 100 + k;
    }
    history.days.push_back(d);
  }
  const std::string path = Folder() + "/bench-write.history";
  for (auto _ : state)
    if (WriteHistory(path, history)) state.SkipWithError("history not written");
  state.SetLabel("history write");
}
BENCHMARK(BM_HistoryWrite);

int Main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  WorkFolder folder;
  if (folder.Path().empty()) {
    Say("journal: no working folder");
    return 1;
  }
  Folder() = folder.Path();
  MedianCollector collector;
  Say("journal: timing one relay line and a switching tick");
  RunGoogleBenchmarks(argc, argv, collector);

  auto median = [&](const char* label) { return collector.MedianNs(label) / 1000; };
  const double off = median("off");
  Emit(NumberRow("Journal: one relay line formatted and appended to the journal file, CPU (median)", median("file"),
                 off, 2, "us"));
  Emit(NumberRow("Journal: one relay line to the journal file and to standard error, CPU (median)",
                 median("file+stderr"), off, 2, "us"));
  Emit(NumberRow("Journal: second tick switching six relays, journal to the file and standard error, CPU (median)",
                 median("tick file+stderr"), median("tick off"), 2, "us"));
  Emit(NumberRow("History: one switch counted (in memory; the file follows within a minute), CPU (median)",
                 median("history switch"), std::nan(""), 3, "us"));
  Emit(NumberRow("History: the file written whole at its bound (400 days, six relays, every cause), once a minute, "
                 "CPU (median)",
                 median("history write"), std::nan(""), 0, "us"));
  return 0;
}

}  // namespace
}  // namespace quibrano::bench

int main(int argc, char** argv) { return quibrano::bench::Main(argc, argv); }

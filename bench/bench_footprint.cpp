// What the running program costs: start-up from exec to the first poll byte
// at the board, and, idle with the link open, the CPU share of a core, the
// wake-ups a second (the scheduler's voluntary switches of every thread) and
// the resident memory over a minute, as it starts by default (web page on)
// and with the web page off. Baseline: this benchmark's own bare Qt
// program (--bare-qt DEVICE): one shown window on the offscreen platform and
// a 50 ms timer that sends the poll byte every sixth tick and reads what comes
// back, the toolkit's floor for the same job.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <cstring>

#include "benchenv.h"
#include "benchprograms.h"
#include "programundertest.h"
#include "procstat.h"
#include "resultrows.h"
#include "stats.h"

namespace quibrano::bench {
namespace {

// At rest the program should cost next to what the toolkit itself costs for
// the same 50 ms cadence: a tick a poll, the second tick, nothing more.
constexpr double kCpuTargetRatio = 1.2;
constexpr double kWakeupsTarget = 22;
constexpr double kMemoryTargetMb = 24;

int RunBareQt(int argc, char** argv, const char* device) {
  QApplication app(argc, argv);
  QWidget window;
  window.show();
  const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 1;
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    unsigned char buf[64];
    while (read(fd, buf, sizeof buf) > 0) {
    }
    if (++ticks % 6 == 0) {
      const unsigned char poll = 0x73;
      if (write(fd, &poll, 1) < 0) QCoreApplication::exit(1);
    }
  });
  timer.start(50);
  return QApplication::exec();
}

ControllerOptions Options(bool bare, const std::string& self) {
  ControllerOptions options;
  options.programs = LoadIdlePrograms;
  if (bare) {
    options.program = self;
    options.args = {"--bare-qt", "{device}"};
  }
  return options;
}

struct Idle {
  double cpuPercent = NAN;
  double wakeupsPerSecond = NAN;
  double rssMaxMb = NAN;
};

int Main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--bare-qt") == 0) return RunBareQt(argc, argv, argv[2]);
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  const std::string selfPath(self, static_cast<size_t>(n));

  const int starts = Quick() ? 2 : 5;
  const double idleMs = Quick() ? 10000 : 60000;
  Say("footprint: " + std::to_string(starts) + " start-ups each of the controller and the bare Qt program");
  std::vector<double> startup[2];
  std::unique_ptr<Controller> running[2];
  std::string error;
  for (int i = 0; i < starts; ++i) {
    for (const int bare : {0, 1}) {
      running[bare] = std::make_unique<Controller>();
      if (!running[bare]->Start(Options(bare == 1, selfPath), &error)) {
        Say("footprint: " + error);
        return 1;
      }
      startup[bare].push_back(running[bare]->FirstPollMs() - running[bare]->Process().StartedMs());
      if (i + 1 < starts) running[bare].reset();
    }
  }

  // The program as it starts by default serves its web page; the same
  // program with the page off beside it shows what the page costs at rest.
  std::unique_ptr<Controller> webOff = std::make_unique<Controller>();
  ControllerOptions offOptions = Options(false, selfPath);
  offOptions.webPort = 0;
  if (!webOff->Start(offOptions, &error)) {
    Say("footprint: " + error);
    return 1;
  }
  Controller* idlers[3] = {running[0].get(), running[1].get(), webOff.get()};
  Say("footprint: all three idle for " + Fixed(idleMs / 1000, 0) + " s");
  SleepMs(2000);  // past the start-up work
  Idle idle[3];
  double cpu0[3];
  int64_t switches0[3];
  for (const int k : {0, 1, 2}) {
    cpu0[k] = CpuSeconds(idlers[k]->Process().Pid()).value_or(NAN);
    switches0[k] = VoluntarySwitches(idlers[k]->Process().Pid()).value_or(-1);
  }
  const double t0 = SteadyMs();
  std::vector<double> rss[3];
  while (SteadyMs() - t0 < idleMs) {
    SleepMs(1000);
    for (const int k : {0, 1, 2})
      if (const auto mb = StatusMegabytes(idlers[k]->Process().Pid(), "VmRSS")) rss[k].push_back(*mb);
  }
  const double wallS = (SteadyMs() - t0) / 1000;
  for (const int k : {0, 1, 2}) {
    const double cpu1 = CpuSeconds(idlers[k]->Process().Pid()).value_or(NAN);
    const int64_t switches1 = VoluntarySwitches(idlers[k]->Process().Pid()).value_or(-1);
    idle[k].cpuPercent = (cpu1 - cpu0[k]) / wallS * 100;
    if (switches0[k] >= 0 && switches1 >= 0)
      idle[k].wakeupsPerSecond = static_cast<double>(switches1 - switches0[k]) / wallS;
    idle[k].rssMaxMb = rss[k].empty() ? NAN : Summarize(rss[k]).max;
    idlers[k]->Stop();
  }

  const Summary up = Summarize(startup[0]);
  const Summary bareUp = Summarize(startup[1]);
  Emit(NumberRow("Footprint: start-up, exec to first poll byte at the board (median of " + std::to_string(starts) +
                     ")",
                 up.median, bareUp.median, 0, "ms"));
  Emit(NumberRow("Footprint: CPU share of a core, idle, link open (" + Fixed(wallS, 0) + " s)", idle[0].cpuPercent,
                 idle[1].cpuPercent, 2, "%",
                 "<= " + Fixed(kCpuTargetRatio, 1) + "x the bare Qt program: " +
                     Verdict(idle[0].cpuPercent <= kCpuTargetRatio * idle[1].cpuPercent)));
  Emit(NumberRow("Footprint: wake-ups a second, idle, link open (voluntary context switches, every thread, " +
                     Fixed(wallS, 0) + " s)",
                 idle[0].wakeupsPerSecond, idle[1].wakeupsPerSecond, 1, "/s",
                 "<= " + Fixed(kWakeupsTarget, 0) + ": " + Verdict(idle[0].wakeupsPerSecond <= kWakeupsTarget)));
  Emit(NumberRow("Footprint: resident memory, idle, link open (largest sample)", idle[0].rssMaxMb,
                 idle[1].rssMaxMb, 1, "MB",
                 "<= " + Fixed(kMemoryTargetMb, 0) + " MB: " + Verdict(idle[0].rssMaxMb <= kMemoryTargetMb)));
  Emit(NumberRow("Footprint: CPU share of a core, idle, link open, web page off, against on (" + Fixed(wallS, 0) +
                     " s)",
                 idle[2].cpuPercent, idle[0].cpuPercent, 2, "%", "-"));
  Emit(NumberRow("Footprint: wake-ups a second, idle, link open, web page off, against on", idle[2].wakeupsPerSecond,
                 idle[0].wakeupsPerSecond, 1, "/s", "-"));
  Emit(NumberRow("Footprint: resident memory, idle, link open, web page off, against on (largest sample)",
                 idle[2].rssMaxMb, idle[0].rssMaxMb, 1, "MB", "-"));
  return 0;
}

}  // namespace
}  // namespace quibrano::bench

int main(int argc, char** argv) { return quibrano::bench::Main(argc, argv); }

// What the 50 ms poll tick costs the one thread that runs everything.
// First a blocking tick alone (the same cycle SerialLink runs, over the
// blocking port), against a simulated board that answers, keeps silent or
// floods, with one read that finds nothing as the baseline (every tick ends
// with one). Then the longest stall of the event loop with the controller
// running and its link open: the longest any one event held the loop, and
// beside it the lateness of a 5 ms timer against the same timer in an empty
// loop on a thread of its own at the same time. Then the
// link's recovery: the CPU a pulled device costs, the time from its return
// to the first poll byte, and the relay bytes sent through an acknowledge
// flood with the time back in step after it.
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QThread>
#include <QTimer>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

#include "benchenv.h"
#include "benchprograms.h"
#include "boardsim.h"
#include "controller.h"
#include "pollcycle.h"
#include "resultrows.h"
#include "runcontrol.h"
#include "seriallink.h"
#include "serialport.h"
#include "stats.h"
#include "store.h"
#include "workfolder.h"

namespace quibrano::bench {
namespace {

// The store the link and the controller run on.
Store store;

constexpr double kPollMs = 50;

// Times every event the loop hands out while watching, apart from the
// probe's own: how long the program's code holds the loop at a time, in wall
// time and in the thread's CPU time. The probe's lateness adds what the
// machine does between events (another thread, another process, the wait
// itself), which no handler can make shorter.
class TimingApp : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (!watching_ || receiver == probe_ || depth_ > 0 || QThread::currentThread() != thread())
      return QApplication::notify(receiver, event);
    const double t0 = SteadyMs();
    const double c0 = ThreadCpuMs();
    ++depth_;
    const bool handled = QApplication::notify(receiver, event);
    --depth_;
    const double wall = SteadyMs() - t0;
    if (wall > longest_.wallMs) longest_ = {wall, ThreadCpuMs() - c0, NameOf(receiver)};
    return handled;
  }
  struct Longest {
    double wallMs = 0;
    double cpuMs = 0;
    std::string receiver;  // "QTimer Timer1"
  };
  void Watch(bool on, QObject* probe = nullptr) {
    watching_ = on;
    probe_ = probe;
    longest_ = {};
  }
  const Longest& LongestEvent() const { return longest_; }

 private:
  static double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  }
  static std::string NameOf(QObject* o) {
    return std::string(o->metaObject()->className()) + " " + o->objectName().toStdString();
  }

  bool watching_ = false;
  QObject* probe_ = nullptr;
  int depth_ = 0;  // events handled inside another are part of it
  Longest longest_;
};

struct NullLinkView : LinkView {
  void ShowPort(int32_t, bool) override {}
  void ShowAdapter(bool) override {}
  void ShowRelay(int, bool) override {}
  void ShowInput(int, bool) override {}
  void ShowRunState(bool) override {}
  void SetPortProblem(const std::string&) override {}
};

// Ticks at the timer's pace, each one timed.
Summary TimeTicks(SerialPort& port, int ticks) {
  NullLinkView view;
  PollCycle cycle(store, view);
  SerialBytePort bytes(port);
  std::vector<double> ms;
  double next = SteadyMs();
  for (int i = 0; i < ticks; ++i) {
    SleepMs(next - SteadyMs());
    next += kPollMs;
    const double t0 = SteadyMs();
    cycle.Tick(bytes);
    ms.push_back(SteadyMs() - t0);
  }
  return Summarize(ms);
}

Summary TimeEmptyReads(SerialPort& port, int reads) {
  std::vector<double> ms;
  for (int i = 0; i < reads; ++i) {
    while (port.ReadByte() >= 0) {
    }
    const double t0 = SteadyMs();
    const int32_t b = port.ReadByte();
    if (b < 0) ms.push_back(SteadyMs() - t0);
  }
  return Summarize(ms);
}

std::string MedianMax(const Summary& s) { return Fixed(s.median, 1) + " / " + Fixed(s.max, 1) + " ms"; }

void TickRow(const std::string& what, const Summary& tick, const Summary& emptyRead) {
  Emit({"Poll tick: blocking tick, board " + what + ", median / max", MedianMax(tick),
        "empty read " + MedianMax(emptyRead), RatioText(tick.median, emptyRead.median), "-"});
}

bool MeasurePollTicks(BoardSim& board) {
  const int ticks = Quick() ? 40 : 200;
  store = Store{};
  store.PortNumber = 1;
  BuildPortSpec(store);
  SerialPort port;
  store.PortOpen = port.OpenPort(store.PortSpec);
  if (!store.PortOpen) {
    Say("poll tick: cannot open the simulated board");
    return false;
  }
  Say("poll tick: " + std::to_string(ticks) + " ticks each with the board answering, silent and flooding");
  board.SetSilent(true);
  SleepMs(100);
  const Summary emptyRead = TimeEmptyReads(port, ticks);
  board.SetSilent(false);
  const Summary answering = TimeTicks(port, ticks);
  board.SetSilent(true);
  const Summary silent = TimeTicks(port, ticks);
  board.SetSilent(false);
  board.SetFlood(true);
  const Summary flooding = TimeTicks(port, ticks);
  board.SetFlood(false);
  port.ClosePort();
  store.PortOpen = false;

  TickRow("answering", answering, emptyRead);
  TickRow("silent", silent, emptyRead);
  TickRow("flooding at line rate", flooding, emptyRead);
  return true;
}

// A 5 ms timer's lateness samples, each when it fires.
class Probe {
 public:
  explicit Probe(QTimer& timer) {
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      const double now = SteadyMs();
      if (last_ > 0) late_.push_back(std::max(0.0, now - last_ - 5));
      last_ = now;
    });
  }
  Summary Lateness() const { return Summarize(late_); }

 private:
  double last_ = 0;
  std::vector<double> late_;
};

// An empty event loop on a thread of its own with the same probe: the
// baseline taken at the same time as the program's loop, so the same load
// on the machine falls on both.
class EmptyLoop : public QThread {
 public:
  explicit EmptyLoop(double ms) : ms_(ms) {}
  Summary Lateness() const { return lateness_; }

 protected:
  void run() override {
    QTimer timer;
    Probe probe(timer);
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(ms_), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    timer.start();
    loop.exec();
    lateness_ = probe.Lateness();
  }

 private:
  double ms_;
  Summary lateness_;
};

struct LoopRun {
  Summary lateness;             // of the 5 ms probe
  Summary emptyLateness;        // of the same probe in the empty loop meanwhile
  TimingApp::Longest longest;   // event of the program's own
};

// The lateness of a 5 ms timer over the given time, with the loop doing
// whatever else it has to, against an empty loop's meanwhile, and the
// longest event handled.
LoopRun RunLoop(double ms) {
  QTimer timer;
  Probe probe(timer);
  QEventLoop loop;
  QTimer end;
  end.setSingleShot(true);
  QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
  EmptyLoop empty(ms);
  auto* app = static_cast<TimingApp*>(QCoreApplication::instance());
  app->Watch(true, &timer);
  empty.start();
  timer.start();
  end.start(static_cast<int>(ms));
  loop.exec();
  empty.wait();
  const LoopRun run{probe.Lateness(), empty.Lateness(), app->LongestEvent()};
  app->Watch(false);
  return run;
}

// The loop while a relay is switched every 50 ms, with [relays] restore
// off and on: the state file is written on a thread of its own, so keeping
// it must not lengthen the loop's longest stall. Runs in the working folder
// MeasureStalls prepared.
void MeasureRestoreStalls(double runMs, LoopRun (&runs)[2]) {
  for (const bool restore : {false, true}) {
    store = Store{};
    auto form = std::make_unique<Controller>(store);
    form->SetRestoreRelays(restore);
    if (const FileResult failed = form->StartUp()) Say("event loop: the start-up reported " + failed->text);
    QTimer switching;
    switching.setInterval(50);
    QObject::connect(&switching, &QTimer::timeout, form.get(), [&form] {
      form->CommandRelay(0, RelayCommand::Toggle, {CauseKind::Remote, 0, "bench", false});
    });
    switching.start();
    runs[restore ? 1 : 0] = RunLoop(runMs);
  }
}

void EmitRestoreStalls(const LoopRun (&runs)[2]) {
  Emit(NumberRow("Event loop: longest stall (5 ms probe's longest lateness), a relay switched every 50 ms, "
                 "[relays] restore on, against off",
                 runs[1].lateness.max, runs[0].lateness.max, 1, "ms",
                 "<= 2x off: " + Verdict(runs[1].lateness.max <= 2 * runs[0].lateness.max)));
}

bool MeasureStalls(BoardSim& board) {
  const double runMs = Quick() ? 5000 : 20000;
  WorkFolder folder;
  std::string error;
  LoadIdlePrograms(store);
  if (folder.Path().empty() || !folder.WriteConfig(store, "bench.dat", &error) ||
      !folder.WriteSettings(SettingsLines{}, &error) || chdir(folder.Path().c_str()) != 0) {
    Say("event loop: cannot prepare the working folder " + error);
    return false;
  }
  Say("event loop: 5 ms probe, " + Fixed(runMs / 1000, 0) + " s each with the controller, flooded, flooded with " +
      "acknowledges, an empty loop beside it");
  store = Store{};
  auto form = std::make_unique<Controller>(store);
  if (const FileResult failed = form->StartUp()) Say("event loop: the start-up reported " + failed->text);
  if (!store.PortOpen) Say("event loop: warning: the link did not open");
  LoopRun runs[3];
  runs[0] = RunLoop(runMs);
  board.SetFlood(true);
  runs[1] = RunLoop(runMs);
  board.SetFlood(true, true);
  runs[2] = RunLoop(runMs);
  board.SetFlood(false);
  form.reset();
  LoopRun restoreRuns[2];
  MeasureRestoreStalls(runMs, restoreRuns);
  if (chdir("/") != 0) Say("event loop: cannot leave the working folder");

  const char* const boards[3] = {"answering", "flooding", "flooding acknowledges"};
  const double eventTargets[3] = {3, 5, 5};
  const double stallTargets[3] = {1.5, 2, 2};
  for (int i = 0; i < 3; ++i) {
    // What the program's own code costs: the longest any one of its events
    // held the loop (wall time; the thread's CPU time of that event beside
    // it).
    const TimingApp::Longest& e = runs[i].longest;
    Emit({std::string("Event loop: longest event of the program, link open, board ") + boards[i],
          Fixed(e.wallMs, 2) + " ms (CPU " + Fixed(e.cpuMs, 2) + " ms, " + e.receiver + ")", "-", "-",
          "<= " + Fixed(eventTargets[i], 0) + " ms: " + Verdict(e.wallMs <= eventTargets[i])});
  }
  for (int i = 0; i < 3; ++i) {
    // What the loop's other users wait: the probe's longest lateness in the
    // program's loop against an empty loop's at the same time.
    const double ratio = runs[i].lateness.max / runs[i].emptyLateness.max;
    Emit(NumberRow(std::string("Event loop: longest stall (5 ms probe's longest lateness), link open, board ") +
                       boards[i] + ", against an empty loop meanwhile",
                   runs[i].lateness.max, runs[i].emptyLateness.max, 1, "ms",
                   "<= " + Fixed(stallTargets[i], 1) + "x empty loop: " + Verdict(ratio <= stallTargets[i])));
  }
  EmitRestoreStalls(restoreRuns);
  return true;
}

// CPU seconds of the calling thread: the program's one thread, without the
// simulated board's worker.
double ThreadCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void RunLoopFor(double ms) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(ms), Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the loop until done() or ms passed; the time it took, or NaN.
double RunLoopUntil(const std::function<bool()>& done, double ms) {
  const double start = SteadyMs();
  while (!done()) {
    if (SteadyMs() - start > ms) return std::nan("");
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return SteadyMs() - start;
}

size_t CountReceived(const BoardSim& board, const std::function<bool(uint8_t)>& which) {
  size_t n = 0;
  for (const auto& r : board.Received()) n += which(r.value) ? 1 : 0;
  return n;
}

// A board behind a symbolic link (as a USB adapter's stable name), pulled
// and plugged in again while SerialLink ticks.
bool MeasureRecovery() {
  WorkFolder folder;
  if (folder.Path().empty()) {
    Say("link recovery: no working folder");
    return false;
  }
  BoardSim::Options options;
  options.link = folder.Path() + "/com2";
  options.pace = true;
  BoardSim board(options);
  std::string error;
  if (!board.Start(&error)) {
    Say("link recovery: " + error);
    return false;
  }
  setenv("QUIBRANO_COM2", options.link.c_str(), 1);
  store = Store{};
  store.PortNumber = 2;
  BuildPortSpec(store);
  NullLinkView view;
  SerialLink link(store, view);
  QTimer timer1;
  timer1.setInterval(50);
  QObject::connect(&timer1, &QTimer::timeout, &link, &SerialLink::Tick);
  timer1.start();
  if (!link.Open()) {
    Say("link recovery: cannot open the simulated board");
    return false;
  }
  const double goneMs = Quick() ? 4000 : 10000;
  Say("link recovery: the device gone for " + Fixed(goneMs / 1000, 0) + " s, then back; an acknowledge flood");
  RunLoopFor(1000);
  board.Unplug();
  RunLoopUntil([&] { return link.DeviceGone(); }, 2000);
  const double cpu0 = ThreadCpuSeconds();
  const double wall0 = SteadyMs();
  RunLoopFor(goneMs);
  const double cpuPercent = 100 * (ThreadCpuSeconds() - cpu0) / ((SteadyMs() - wall0) / 1000);
  const bool wasGone = link.DeviceGone();

  const size_t pollsBefore = CountReceived(board, [](uint8_t b) { return b == 0x73; });
  if (!board.Replug(&error)) Say("link recovery: " + error);
  const double backMs =
      RunLoopUntil([&] { return CountReceived(board, [](uint8_t b) { return b == 0x73; }) > pollsBefore; }, 10000);

  // Acknowledges at line rate for a while, then an ordinary board again.
  const double floodMs = Quick() ? 3000 : 10000;
  RunLoopFor(700);
  store.RelayWord = 0x15;
  const size_t relaysBefore = CountReceived(board, [](uint8_t b) { return b <= 63; });
  board.SetFlood(true, true);
  RunLoopFor(floodMs);
  const size_t relaysDuring = CountReceived(board, [](uint8_t b) { return b <= 63; }) - relaysBefore;
  board.SetFlood(false);
  store.RelayWord = 0x2A;
  const double inStepMs = RunLoopUntil([&] { return board.LastRelayByte() == 0x2A; }, 30000);
  link.Stop();
  board.Stop();
  unsetenv("QUIBRANO_COM2");

  const double cycles = floodMs / 300;
  Emit(NumberRow("Link: CPU of a gone device (main thread)", wasGone ? cpuPercent : std::nan(""), std::nan(""), 2,
                 "%", "< 1 %: " + Verdict(wasGone && cpuPercent < 1)));
  Emit(NumberRow("Link: device back to the first poll byte", backMs, std::nan(""), 0, "ms",
                 "<= 3000 ms: " + Verdict(backMs <= 3000)));
  Emit({"Link: relay bytes sent in a " + Fixed(floodMs / 1000, 0) + " s acknowledge flood",
        std::to_string(relaysDuring), Fixed(cycles, 0) + " cycles", RatioText(static_cast<double>(relaysDuring), cycles),
        "one a cycle: " + Verdict(static_cast<double>(relaysDuring) >= cycles - 1)});
  Emit(NumberRow("Link: flood over to the new relay byte at the board", inStepMs, 300, 0, "ms",
                 "<= 2 cycles: " + Verdict(inStepMs <= 600)));
  return wasGone && !std::isnan(backMs) && !std::isnan(inStepMs);
}

int Main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  TimingApp app(argc, argv);
  BoardSim::Options options;
  options.pace = true;
  BoardSim board(options);
  std::string error;
  if (!board.Start(&error)) {
    Say("poll tick: " + error);
    return 1;
  }
  setenv("QUIBRANO_COM1", board.SlavePath().c_str(), 1);
  const bool ticks = MeasurePollTicks(board);
  const bool stalls = MeasureStalls(board);
  board.Stop();
  const bool recovery = MeasureRecovery();
  return ticks && stalls && recovery ? 0 : 1;
}

}  // namespace
}  // namespace quibrano::bench

int main(int argc, char** argv) { return quibrano::bench::Main(argc, argv); }

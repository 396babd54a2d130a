// What the 50 ms poll tick costs the one thread that runs everything.
// First a blocking tick alone (the same cycle SerialLink runs, over the
// blocking port), against a simulated board that answers, keeps silent or
// floods, with one read that finds nothing as the baseline (every tick ends
// with one). Then the longest stall of the event loop with the controller
// running and its link open, measured by a 5 ms timer, against the same
// timer in the loop without the controller. Then the link's recovery: the CPU a
// pulled device costs, the time from its return to the first poll byte, and
// the relay bytes sent through an acknowledge flood with the time back in
// step after it.
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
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

// Times every event handled by the watched link, its notifiers and timers
// and the timer that ticks it:
// how long the link itself holds the loop, apart from what a loaded machine
// adds to the probe's lateness.
class TimingApp : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (watched_ == nullptr || (receiver != watched_ && receiver != ticker_ && receiver->parent() != watched_))
      return QApplication::notify(receiver, event);
    const double t0 = SteadyMs();
    const bool handled = QApplication::notify(receiver, event);
    longest_ = std::max(longest_, SteadyMs() - t0);
    return handled;
  }
  // The link, and the timer whose tick starts its cycle.
  void Watch(QObject* link, QObject* ticker = nullptr) {
    watched_ = link;
    ticker_ = ticker;
    longest_ = 0;
  }
  double Longest() const { return longest_; }

 private:
  QObject* watched_ = nullptr;
  QObject* ticker_ = nullptr;
  double longest_ = 0;
};

struct NullLinkView : LinkView {
  void SetPortStatus(const std::string&) override {}
  void SetAdapterStatus(const std::string&) override {}
  void ShowRelay(int, bool) override {}
  void ShowInput(int, bool) override {}
  void ShowRunState(bool) override {}
  void SetPortProblem(const std::string&) override {}
};

// Ticks at the timer's pace, each one timed.
Summary TimeTicks(int ticks) {
  NullLinkView view;
  PollCycle cycle(store, view);
  std::vector<double> ms;
  double next = SteadyMs();
  for (int i = 0; i < ticks; ++i) {
    SleepMs(next - SteadyMs());
    next += kPollMs;
    const double t0 = SteadyMs();
    cycle.Tick();
    ms.push_back(SteadyMs() - t0);
  }
  return Summarize(ms);
}

Summary TimeEmptyReads(int reads) {
  std::vector<double> ms;
  for (int i = 0; i < reads; ++i) {
    while (ReadByte() >= 0) {
    }
    const double t0 = SteadyMs();
    const int32_t b = ReadByte();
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
  store.PortOpen = OpenPort(store.PortSpec);
  if (!store.PortOpen) {
    Say("poll tick: cannot open the simulated board");
    return false;
  }
  Say("poll tick: " + std::to_string(ticks) + " ticks each with the board answering, silent and flooding");
  board.SetSilent(true);
  SleepMs(100);
  const Summary emptyRead = TimeEmptyReads(ticks);
  board.SetSilent(false);
  const Summary answering = TimeTicks(ticks);
  board.SetSilent(true);
  const Summary silent = TimeTicks(ticks);
  board.SetSilent(false);
  board.SetFlood(true);
  const Summary flooding = TimeTicks(ticks);
  board.SetFlood(false);
  ClosePort();
  store.PortOpen = false;

  TickRow("answering", answering, emptyRead);
  TickRow("silent", silent, emptyRead);
  TickRow("flooding at line rate", flooding, emptyRead);
  return true;
}

// The longest lateness of a 5 ms timer over the given time, with the loop
// doing whatever else it has to.
Summary LoopLateness(double ms) {
  std::vector<double> late;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(5);
  double last = SteadyMs();
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const double now = SteadyMs();
    late.push_back(std::max(0.0, now - last - 5));
    last = now;
  });
  QTimer end;
  end.setSingleShot(true);
  QEventLoop loop;
  QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
  probe.start();
  end.start(static_cast<int>(ms));
  loop.exec();
  return Summarize(late);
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
  Say("event loop: 5 ms probe, " + Fixed(runMs / 1000, 0) + " s each without the controller, with it, flooded, flooded with acknowledges");
  const Summary bare = LoopLateness(runMs);
  store = Store{};
  auto form = std::make_unique<Controller>(store);
  if (const FileResult failed = form->StartUp()) Say("event loop: the start-up reported " + failed->text);
  if (!store.PortOpen) Say("event loop: warning: the link did not open");
  auto* app = static_cast<TimingApp*>(QCoreApplication::instance());
  double inLink[3] = {};
  app->Watch(form->Link, form->Timer1);
  const Summary answering = LoopLateness(runMs);
  inLink[0] = app->Longest();
  board.SetFlood(true);
  app->Watch(form->Link, form->Timer1);
  const Summary flooding = LoopLateness(runMs);
  inLink[1] = app->Longest();
  board.SetFlood(true, true);
  app->Watch(form->Link, form->Timer1);
  const Summary ackFlooding = LoopLateness(runMs);
  inLink[2] = app->Longest();
  app->Watch(nullptr);
  board.SetFlood(false);
  form.reset();
  if (chdir("/") != 0) Say("event loop: cannot leave the working folder");

  Emit(NumberRow("Event loop: longest stall, link open, board answering", answering.max, bare.max, 1, "ms",
                 "<= 3 ms: " + Verdict(answering.max <= 3)));
  Emit(NumberRow("Event loop: longest stall, link open, board flooding", flooding.max, bare.max, 1, "ms",
                 "<= 5 ms: " + Verdict(flooding.max <= 5)));
  Emit(NumberRow("Event loop: longest stall, link open, board flooding acknowledges", ackFlooding.max, bare.max, 1,
                 "ms", "<= 5 ms: " + Verdict(ackFlooding.max <= 5)));
  const char* boards[3] = {"answering", "flooding", "flooding acknowledges"};
  for (int i = 0; i < 3; ++i)
    Emit(NumberRow(std::string("Event loop: longest single link event, board ") + boards[i], inLink[i], std::nan(""), 2,
                   "ms", "<= 3 ms: " + Verdict(inLink[i] <= 3)));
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

// Many boards on one broker: N controllers, each the real program run
// headless in its own working folder, with its own simulated board on a
// pseudo-terminal and its own MQTT base; its quibrano.conf names the board's
// link as [link] device (as an installer names a /dev/serial/by-id/ device),
// while $QUIBRANO_COM1 points at nothing, so a controller that ignored the
// setting would never poll. One mosquitto started here, one MQTT client that
// toggles every relay of every controller in rounds.
//
// Per command: publish to the relay byte on that board's line, and that byte
// to the state the client receives. Besides: resident memory per controller
// and of all of them, the CPU of the broker, the controllers and this
// process (the boards and the client) at idle and under load, the
// controllers' wake-ups at idle, poll cycles the boards never saw, and
// commands lost or doubled: each toggle must change its relay exactly once
// on the line and publish exactly one state.
//
//   BENCH_SCALE_COUNTS="10 100 200 300"   the numbers of controllers, in turn
//   BENCH_SCALE_ROUNDS=10            rounds of commands per number (quick: 2)
//   BENCH_SCALE_NODELAY=0            the broker without set_tcp_nodelay
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>

#include "benchenv.h"
#include "benchprograms.h"
#include "boardsim.h"
#include "brokerprocess.h"
#include "childprocess.h"
#include "mqttprobe.h"
#include "procstat.h"
#include "programundertest.h"
#include "resultrows.h"
#include "scaletally.h"
#include "stats.h"
#include "workfolder.h"

namespace quibrano::bench {
namespace {

constexpr uint8_t kPollByte = 0x73;
constexpr int kRelays = 6;
constexpr double kBatchStartMs = 60000;  // ten controllers polling
constexpr double kOnlineMs = 60000;      // every controller online at the broker
constexpr double kRoundMs = 3000;        // one round's commands spread over this
constexpr double kGiveUpMs = 5000;       // after a round's last command
constexpr double kSettleMs = 1000;       // after a round: late doubles still count
constexpr int kBatch = 10;
constexpr double kPollCycleMs = 300;     // six 50 ms ticks a poll

std::string BaseOf(int index) {
  char name[32];
  std::snprintf(name, sizeof name, "scale/b%03d", index);
  return name;
}

// "scale/b007/relay/3" -> {7, 2}; {-1, -1} for any other topic.
std::pair<int, int> RelayTopic(const std::string& topic) {
  int index = -1, relay = -1;
  char tail = 0;
  if (std::sscanf(topic.c_str(), "scale/b%d/relay/%d%c", &index, &relay, &tail) != 2) return {-1, -1};
  if (relay < 1 || relay > kRelays) return {-1, -1};
  return {index, relay - 1};
}

// One board and its controller.
class Instance {
 public:
  explicit Instance(int index) : index_(index) {}
  ~Instance() {
    Stop();
    if (board_) board_->Stop();  // its thread notes changes here until then
  }

  bool Launch(uint16_t brokerPort, std::string* error) {
    if (folder_.Path().empty()) {
      *error = "cannot make a working folder";
      return false;
    }
    Store programs;
    LoadIdlePrograms(programs);
    if (!folder_.WriteConfig(programs, "bench.dat", error)) return false;
    if (!folder_.WriteSettings(SettingsLines{}, error)) return false;
    BoardSim::Options board;
    board.pace = true;
    board.link = folder_.File("board");
    boardStartMs_ = SteadyMs();
    board_ = std::make_unique<BoardSim>(board, [this](const std::string& line) { Note(line); });
    if (!board_->Start(error)) return false;
    const std::string conf = "[link]\ndevice = " + board.link + "\n[web]\nport = 0\n[mqtt]\nhost = 127.0.0.1\nport = " +
                             std::to_string(brokerPort) + "\nbase = " + BaseOf(index_) + "\ndiscovery =\n";
    std::FILE* out = std::fopen(folder_.File("quibrano.conf").c_str(), "w");
    const bool written = out != nullptr && std::fwrite(conf.data(), 1, conf.size(), out) == conf.size();
    if (out == nullptr || std::fclose(out) != 0 || !written) {
      *error = "cannot write quibrano.conf";
      return false;
    }
    ChildProcess::Options child;
    child.program = ControllerProgram();
    child.args = {"--headless"};
    child.workDir = folder_.Path();
    child.logPath = folder_.File("quibrano.log");
    child.env = {{"QT_QPA_PLATFORM", "offscreen"}, {"QUIBRANO_COM1", folder_.File("no-device")}};
    return process_.Start(child, error);
  }

  bool Polled() {
    if (polled_) return true;
    for (const ReceivedByte& b : board_->Received()) polled_ = polled_ || b.value == kPollByte;
    return polled_;
  }
  // The gaps between the relay bytes the board read in a window: the
  // controller's poll cycle as the line sees it.
  std::vector<double> RelayByteGaps(double fromMs, double toMs) const {
    std::vector<double> gaps;
    double last = NAN;
    for (const ReceivedByte& b : board_->Received()) {
      const double at = boardStartMs_ + static_cast<double>(b.ms);
      if (b.value > 63 || at < fromMs || at >= toMs) continue;
      if (!std::isnan(last)) gaps.push_back(at - last);
      last = at;
    }
    return gaps;
  }
  bool Running() { return process_.Running(); }
  pid_t Pid() const { return process_.Pid(); }
  std::string Stop() { return process_.Stop(); }
  std::vector<LineChange> Changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
  }
  std::string LogTail() const {
    std::FILE* in = std::fopen(folder_.File("quibrano.log").c_str(), "r");
    if (in == nullptr) return "(no output)";
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) text.append(buf, n);
    std::fclose(in);
    if (text.size() > 600) text = "..." + text.substr(text.size() - 600);
    return text;
  }

 private:
  // On the board's thread, right after it read a relay byte that differs
  // from the one before.
  void Note(const std::string& line) {
    const int relays = RelayByteOfLine(line);
    if (relays < 0) return;
    const double now = SteadyMs();
    std::lock_guard lock(mutex_);
    changes_.push_back({now, static_cast<uint8_t>(relays)});
  }

  int index_;
  WorkFolder folder_;
  std::unique_ptr<BoardSim> board_;
  double boardStartMs_ = 0;
  ChildProcess process_;
  bool polled_ = false;
  mutable std::mutex mutex_;
  std::vector<LineChange> changes_;
};

// What the client receives, by controller and relay.
class Client {
 public:
  Client(uint16_t port, int count) : states_(static_cast<size_t>(count) * kRelays), online_(count), probe_(port) {
    probe_.OnMessage([this](const testing::Received& r) { Take(r); });
  }
  bool Subscribe() { return probe_.Connected() && probe_.Subscribe("scale/+/relay/+") && probe_.Subscribe("scale/+/status"); }
  bool Publish(const std::string& topic, const QByteArray& payload) { return probe_.Publish(topic, payload); }
  int Online() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(online_.begin(), online_.end(), true));
  }
  std::vector<StateMessage> States(int index, int relay) const {
    std::lock_guard lock(mutex_);
    return states_[static_cast<size_t>(index * kRelays + relay)];
  }

 private:
  void Take(const testing::Received& r) {
    const double ms = std::chrono::duration<double, std::milli>(r.at.time_since_epoch()).count();
    std::lock_guard lock(mutex_);
    int index = -1;
    if (std::sscanf(r.topic.c_str(), "scale/b%d/status", &index) == 1 && index >= 0 &&
        index < static_cast<int>(online_.size()) && r.topic == BaseOf(index) + "/status") {
      online_[static_cast<size_t>(index)] = r.payload == "online";
      return;
    }
    const auto [i, relay] = RelayTopic(r.topic);
    if (i < 0 || i >= static_cast<int>(online_.size()) || r.retained) return;
    states_[static_cast<size_t>(i * kRelays + relay)].push_back({ms, r.payload == "ON"});
  }

  mutable std::mutex mutex_;
  std::vector<std::vector<StateMessage>> states_;
  std::vector<bool> online_;
  testing::MqttProbe probe_;  // last: its thread stops before the rest goes
};

// CPU seconds of a set of processes, read together.
struct CpuReading {
  double wallMs = 0;
  double broker = 0;
  double controllers = 0;
  double self = 0;
  int64_t controllerSwitches = 0;  // voluntary context switches: wake-ups
};

CpuReading ReadCpu(pid_t broker, const std::vector<std::unique_ptr<Instance>>& instances) {
  CpuReading r;
  r.wallMs = SteadyMs();
  r.broker = CpuSeconds(broker).value_or(NAN);
  for (const auto& instance : instances) {
    r.controllers += CpuSeconds(instance->Pid()).value_or(0);
    r.controllerSwitches += VoluntarySwitches(instance->Pid()).value_or(0);
  }
  r.self = CpuSeconds(getpid()).value_or(NAN);
  return r;
}

// Shares of one core between two readings.
struct CpuShares {
  double broker = NAN, controllers = NAN, self = NAN;
  double Total() const { return broker + controllers + self; }
};

CpuShares Between(const CpuReading& a, const CpuReading& b) {
  const double seconds = (b.wallMs - a.wallMs) / 1000.0;
  if (seconds <= 0) return {};
  return {(b.broker - a.broker) / seconds * 100, (b.controllers - a.controllers) / seconds * 100,
          (b.self - a.self) / seconds * 100};
}

std::string CpuText(const CpuShares& s, int count) {
  return Fixed(s.broker, 1) + " / " + Fixed(s.controllers, 1) + " (" + Fixed(s.controllers / count, 2) +
         " each) / " + Fixed(s.self, 1) + " / " + Fixed(s.Total(), 1) + " %";
}

// Pss of /proc/PID/smaps_rollup: the process's resident memory with every
// shared page split among the processes that map it, which is what one
// more controller costs the machine.
double ProportionalMegabytes(pid_t pid) {
  std::FILE* in = std::fopen(("/proc/" + std::to_string(pid) + "/smaps_rollup").c_str(), "r");
  if (in == nullptr) return NAN;
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) text.append(buf, n);
  std::fclose(in);
  return MegabytesFromStatus(text, "Pss").value_or(NAN);
}

std::string P50P99(const Summary& s, int decimals) {
  return Fixed(s.median, decimals) + " / " + Fixed(s.p99, decimals) + " ms";
}

// The figures of one number of controllers, for the next one's ratios.
struct Figures {
  int count = 0;
  Summary toByte, toState;
  double rssMedian = NAN;
  double pssTotal = NAN;
  double wakeupsEach = NAN;
  CpuShares idle, load;
};

struct Command {
  int index, relay;
  double ms;
  bool on;
};

// Runs count controllers; false (with the reason said) when this machine
// does not hold them.
bool RunCount(int count, const Figures* first, Figures* figures) {
  const int rounds = static_cast<int>(EnvInt("BENCH_SCALE_ROUNDS", Quick() ? 2 : 10));
  const double idleSeconds = Quick() ? 5 : 30;
  const std::string name = "Scale, " + std::to_string(count) + " controllers: ";
  testing::BrokerProcess broker;
  // Without it the broker holds a message to the client while the one
  // before is unacknowledged, and the client's delayed acknowledgement
  // puts about 40 ms on every second state of a burst.
  if (EnvInt("BENCH_SCALE_NODELAY", 1) == 1) broker.AddConfig("set_tcp_nodelay true\n");
  if (!broker.Start()) {
    Say("scale: no broker: " + broker.Error());
    return false;
  }
  const auto brokerPid = static_cast<pid_t>(broker.Pid());
  Client client(broker.Port(), count);
  if (!client.Subscribe()) {
    Say("scale: the client could not subscribe");
    return false;
  }

  // Started ten at a time, each batch polling before the next, so start-up
  // does not starve the ones already running.
  Say("scale: starting " + std::to_string(count) + " controllers");
  const double startMs = SteadyMs();
  std::vector<std::unique_ptr<Instance>> instances;
  std::string why;
  for (int i = 0; i < count && why.empty(); ++i) {
    instances.push_back(std::make_unique<Instance>(i));
    std::string error;
    if (!instances.back()->Launch(broker.Port(), &error)) why = "controller " + std::to_string(i) + ": " + error;
    if (why.empty() && ((i + 1) % kBatch == 0 || i + 1 == count)) {
      const double deadline = SteadyMs() + kBatchStartMs;
      for (auto& instance : instances) {
        while (why.empty() && !instance->Polled()) {
          if (!instance->Running()) why = "a controller ended during start-up: " + instance->LogTail();
          if (SteadyMs() > deadline) why = "a controller did not poll its board within 60 s: " + instance->LogTail();
          SleepMs(5);
        }
      }
    }
  }
  const double pollingMs = SteadyMs() - startMs;
  if (why.empty() && !testing::WaitUntil([&] { return client.Online() == count; }, static_cast<int>(kOnlineMs)))
    why = std::to_string(client.Online()) + " of " + std::to_string(count) + " controllers online at the broker after 60 s";
  if (!why.empty()) {
    Say("scale: " + why);
    Emit({name + "start", "did not hold: " + why, "-", "-", "-"});
    return false;
  }
  const double onlineMs = SteadyMs() - startMs;
  Say("scale: " + std::to_string(count) + " polling after " + Fixed(pollingMs / 1000, 1) + " s, online after " +
      Fixed(onlineMs / 1000, 1) + " s");

  // Idle: every controller polling its board, connected, nothing commanded.
  SleepMs(Quick() ? 1000 : 5000);
  const CpuReading idle0 = ReadCpu(brokerPid, instances);
  SleepMs(idleSeconds * 1000);
  const CpuReading idle1 = ReadCpu(brokerPid, instances);
  figures->idle = Between(idle0, idle1);
  const double idleWallS = (idle1.wallMs - idle0.wallMs) / 1000.0;
  figures->wakeupsEach =
      static_cast<double>(idle1.controllerSwitches - idle0.controllerSwitches) / idleWallS / count;
  std::vector<double> idleGaps;
  for (const auto& instance : instances) {
    const std::vector<double> some = instance->RelayByteGaps(idle0.wallMs, idle1.wallMs);
    idleGaps.insert(idleGaps.end(), some.begin(), some.end());
  }
  const int idleMissed = MissedCycles(idleGaps, kPollCycleMs);
  std::vector<double> rss, pss;
  for (const auto& instance : instances) {
    rss.push_back(StatusMegabytes(instance->Pid(), "VmRSS").value_or(NAN));
    pss.push_back(ProportionalMegabytes(instance->Pid()));
  }
  const Summary rssSummary = Summarize(rss);
  const Summary pssSummary = Summarize(pss);
  figures->pssTotal = 0;
  for (const double mb : pss) figures->pssTotal += std::isnan(mb) ? 0 : mb;
  const double brokerRss = StatusMegabytes(brokerPid, "VmRSS").value_or(NAN);

  // Under load: every round toggles every relay of every controller once,
  // in a shuffled order spread over kRoundMs.
  std::vector<std::array<bool, kRelays>> on(static_cast<size_t>(count));
  std::vector<std::pair<int, int>> targets;
  for (int i = 0; i < count; ++i)
    for (int r = 0; r < kRelays; ++r) targets.emplace_back(i, r);
  std::mt19937 random(4711);
  std::vector<double> toByte, toState;
  int commands = 0, lost = 0, doubled = 0, statesLost = 0, statesDoubled = 0;
  Say("scale: " + std::to_string(rounds) + " rounds of " + std::to_string(targets.size()) + " commands");
  const CpuReading load0 = ReadCpu(brokerPid, instances);
  for (int round = 0; round < rounds; ++round) {
    std::shuffle(targets.begin(), targets.end(), random);
    std::vector<Command> sent;
    const double roundStart = SteadyMs();
    const double spacing = kRoundMs / static_cast<double>(targets.size());
    for (size_t k = 0; k < targets.size(); ++k) {
      const auto [i, r] = targets[k];
      SleepMs(roundStart + static_cast<double>(k) * spacing - SteadyMs());
      bool& state = on[static_cast<size_t>(i)][static_cast<size_t>(r)];
      state = !state;
      const double t0 = SteadyMs();
      if (!client.Publish(BaseOf(i) + "/relay/" + std::to_string(r + 1) + "/set", "TOGGLE")) {
        Say("scale: the client could not publish");
        return false;
      }
      sent.push_back({i, r, t0, state});
    }
    // Until every command has its change on the line and its state at the
    // client, then a little longer, so a late second change is seen too.
    const double giveUp = SteadyMs() + kGiveUpMs;
    auto arrived = [&](const Command& c) {
      const ToggleOutcome o = TallyToggle(instances[static_cast<size_t>(c.index)]->Changes(),
                                          client.States(c.index, c.relay), c.relay, c.ms, c.on, roundStart, INFINITY);
      return !std::isnan(o.toByteMs) && !std::isnan(o.toStateMs);
    };
    for (const Command& c : sent) {
      while (!arrived(c) && SteadyMs() < giveUp) SleepMs(20);
    }
    SleepMs(kSettleMs);
    const double roundEnd = SteadyMs();
    for (const Command& c : sent) {
      const ToggleOutcome o = TallyToggle(instances[static_cast<size_t>(c.index)]->Changes(),
                                          client.States(c.index, c.relay), c.relay, c.ms, c.on, roundStart, roundEnd);
      ++commands;
      lost += o.flips == 0 ? 1 : 0;
      doubled += o.flips > 1 ? 1 : 0;
      statesLost += o.states == 0 ? 1 : 0;
      statesDoubled += o.states > 1 ? 1 : 0;
      if (!std::isnan(o.toByteMs)) toByte.push_back(o.toByteMs);
      if (!std::isnan(o.toStateMs)) toState.push_back(o.toStateMs);
    }
  }
  const CpuReading load1 = ReadCpu(brokerPid, instances);
  figures->load = Between(load0, load1);
  const double rate = commands / ((load1.wallMs - load0.wallMs) / 1000.0);
  std::vector<double> gaps;
  for (const auto& instance : instances) {
    const std::vector<double> some = instance->RelayByteGaps(load0.wallMs, load1.wallMs);
    gaps.insert(gaps.end(), some.begin(), some.end());
  }
  const Summary cycle = Summarize(gaps);
  const int loadMissed = MissedCycles(gaps, kPollCycleMs);

  // Every controller still running, and every board where its commands left it.
  int running = 0, wrongEnd = 0;
  for (int i = 0; i < count; ++i) {
    Instance& instance = *instances[static_cast<size_t>(i)];
    running += instance.Running() ? 1 : 0;
    const std::vector<LineChange> changes = instance.Changes();
    uint8_t want = 0;
    for (int r = 0; r < kRelays; ++r) want |= on[static_cast<size_t>(i)][static_cast<size_t>(r)] ? 1u << r : 0u;
    wrongEnd += changes.empty() || changes.back().relays != want ? 1 : 0;
  }
  int stoppedCleanly = 0;
  for (auto& instance : instances) stoppedCleanly += instance->Stop() == "exit 0" ? 1 : 0;

  figures->count = count;
  figures->toByte = Summarize(toByte);
  figures->toState = Summarize(toState);
  figures->rssMedian = rssSummary.median;
  const Figures& base = first != nullptr ? *first : *figures;
  const bool baseline = first != nullptr;
  const std::string baseName = std::to_string(base.count) + ": ";

  Emit({name + "start, all polling / all online at the broker", Fixed(pollingMs / 1000, 1) + " / " +
        Fixed(onlineMs / 1000, 1) + " s", "-", "-", "-"});
  // A command waits for the next relay byte of its controller's cycle: the
  // cycle as the boards saw it is the baseline.
  Emit({name + "command to relay byte on the line (" + std::to_string(figures->toByte.count) + " samples), p50 / p99",
        P50P99(figures->toByte, 0), "poll cycle at the boards " + P50P99(cycle, 0),
        RatioText(figures->toByte.p99, cycle.p99), "-"});
  Emit({name + "relay byte to state at the client (" + std::to_string(figures->toState.count) + " samples), p50 / p99",
        P50P99(figures->toState, 2), baseline ? baseName + P50P99(base.toState, 2) : "-",
        baseline ? RatioText(figures->toState.p99, base.toState.p99) : "-", "-"});
  Emit({name + "resident memory per controller, median / max (its own share, median: shared pages split); broker",
        Fixed(rssSummary.median, 1) + " / " + Fixed(rssSummary.max, 1) + " MB (" + Fixed(pssSummary.median, 1) +
            " MB); " + Fixed(brokerRss, 1) + " MB",
        baseline ? baseName + Fixed(base.rssMedian, 1) + " MB" : "-",
        baseline ? RatioText(figures->rssMedian, base.rssMedian) : "-", "-"});
  Emit({name + "resident memory of all controllers together (their own shares summed)",
        Fixed(figures->pssTotal, 0) + " MB", baseline ? baseName + Fixed(base.pssTotal, 0) + " MB" : "-",
        baseline ? RatioText(figures->pssTotal, base.pssTotal) : "-", "-"});
  Emit({name + "wake-ups a second at idle, each controller (voluntary context switches; all together)",
        Fixed(figures->wakeupsEach, 1) + " /s (" + Fixed(figures->wakeupsEach * count, 0) + " /s)",
        baseline ? baseName + Fixed(base.wakeupsEach, 1) + " /s" : "-",
        baseline ? RatioText(figures->wakeupsEach, base.wakeupsEach) : "-", "-"});
  Emit({name + "poll cycles the boards never saw, at idle / under load (of cycles seen)",
        std::to_string(idleMissed) + " of " + std::to_string(idleGaps.size()) + " / " + std::to_string(loadMissed) +
            " of " + std::to_string(gaps.size()),
        "-", "-", "-"});
  Emit({name + "CPU idle (" + Fixed(idleSeconds, 0) + " s), % of a core: broker / controllers / boards and client / total",
        CpuText(figures->idle, count), baseline ? baseName + CpuText(base.idle, base.count) : "-",
        baseline ? RatioText(figures->idle.Total(), base.idle.Total()) : "-", "-"});
  Emit({name + "CPU under load (" + Fixed(rate, 0) + " commands/s), % of a core: broker / controllers / boards and client / total",
        CpuText(figures->load, count), baseline ? baseName + CpuText(base.load, base.count) : "-",
        baseline ? RatioText(figures->load.Total(), base.load.Total()) : "-", "-"});
  const bool exact = lost == 0 && doubled == 0 && statesLost == 0 && statesDoubled == 0 && wrongEnd == 0 &&
                     running == count;
  Emit({name + "commands lost / doubled on the line, states lost / doubled at the client (of " +
            std::to_string(commands) + ")",
        std::to_string(lost) + " / " + std::to_string(doubled) + ", " + std::to_string(statesLost) + " / " +
            std::to_string(statesDoubled) + (wrongEnd > 0 ? "; " + std::to_string(wrongEnd) + " boards end wrong" : "") +
            (running < count ? "; " + std::to_string(count - running) + " controllers ended" : ""),
        "-", "-", "all 0: " + Verdict(exact)});
  Say("scale: " + std::to_string(count) + " controllers done; " + std::to_string(stoppedCleanly) + " of " +
      std::to_string(count) + " stopped with exit 0");
  return true;
}

int Run() {
  std::vector<int> counts;
  std::istringstream words(std::getenv("BENCH_SCALE_COUNTS") != nullptr ? std::getenv("BENCH_SCALE_COUNTS")
                                                                        : (Quick() ? "10 20" : "10 100 200 300"));
  for (int n; words >> n;)
    if (n > 0 && n < 1000) counts.push_back(n);
  Figures first;
  bool haveFirst = false;
  for (int count : counts) {
    Figures figures;
    if (!RunCount(count, haveFirst ? &first : nullptr, &figures)) {
      Say("scale: this machine stops below " + std::to_string(count) + " controllers");
      return 1;
    }
    if (!haveFirst) {
      first = figures;
      haveFirst = true;
    }
  }
  return 0;
}

}  // namespace
}  // namespace quibrano::bench

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return quibrano::bench::Run();
}

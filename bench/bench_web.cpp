// The web page and its API in the real program, headless, its board
// simulated on a pseudo-terminal:
// - a relay switched by POST /api/relays/N to its relay byte at the board,
//   in turns with a remote client's set (the same poll cycle, the same load);
// - the relay byte at the board against the state message a live WebSocket
//   client gets for the same change, and the change taken (the command
//   sent) to that message;
// - 50 idle live clients: CPU and resident memory against none, in the same
//   process, taking turns;
// - GET /api/state from one keep-alive client, against the remote
//   protocol's "repeat" from one client, with the program's CPU per request;
// - the page's bytes as served.
// Scripts use the bearer token, as a page would use its session.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <cmath>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "benchenv.h"
#include "benchprograms.h"
#include "httpclient.h"
#include "procstat.h"
#include "programundertest.h"
#include "resultrows.h"
#include "stats.h"
#include "tcpclient.h"
#include "websocketclient.h"
#include "workfolder.h"

namespace quibrano::bench {
namespace {

constexpr double kGiveUpMs = 3000;
constexpr double kSwitchTargetMs = 320;
constexpr double kSwitchTargetRatio = 1.1;
constexpr double kLiveTargetMs = 50;
constexpr int kIdleClients = 50;
constexpr double kIdleCpuTargetPoints = 0.2;
constexpr double kIdleMemoryTargetMb = 5;
constexpr size_t kPageTargetBytes = 60 * 1000;
constexpr int kRequestTimeoutMs = 3000;
const std::string kToken = "bench-token-8d1f0c6a92e47b35";

struct RelayByte {
  double atMs = NAN;  // NaN when none came within kGiveUpMs
  int value = -1;
};

// The first relay byte at the board at or after fromSteadyMs that matches.
template <typename Match>
RelayByte RelayByteAt(Controller& c, double fromSteadyMs, Match match) {
  // The board stamps whole ms, rounded down.
  const auto from = static_cast<int64_t>(std::floor(fromSteadyMs - c.BoardTimeMs(0)));
  const double deadline = SteadyMs() + kGiveUpMs;
  while (SteadyMs() < deadline) {
    for (const ReceivedByte& b : c.Board()->Received()) {
      if (b.ms >= from && b.value <= 63 && match(b.value)) return {c.BoardTimeMs(b.ms), b.value};
    }
    SleepMs(2);
  }
  return {};
}

// The relay word a live state message shows; -1 for another message.
int RelayWordOf(const std::string& message) {
  const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(message)).object();
  if (o.value("type").toString() != "state") return -1;
  const QJsonArray relays = o.value("state").toObject().value("relays").toArray();
  if (relays.size() != 6) return -1;
  int word = 0;
  for (int r = 0; r < 6; ++r)
    if (relays.at(r).toObject().value("on").toBool()) word |= 1 << r;
  return word;
}

// A live client on its own thread: every state message with the time it
// arrived.
class LiveListener {
 public:
  struct Seen {
    double atMs;
    int word;
  };
  bool Start(uint16_t port, std::string* error) {
    if (!client_.Open(port, "/api/live", {{"Authorization", "Bearer " + kToken}}, kRequestTimeoutMs, error))
      return false;
    thread_ = std::thread([this] {
      while (!stop_) {
        const auto m = client_.Next(100);
        if (!m) {
          if (client_.Ended()) return;
          continue;
        }
        const int word = RelayWordOf(m->text);
        if (word < 0) continue;
        std::lock_guard lock(mutex_);
        seen_.push_back({m->atMs, word});
      }
    });
    return true;
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  ~LiveListener() { Stop(); }
  // When the first message at or after fromMs showing word came, waiting
  // up to kGiveUpMs for it; NaN when none did.
  double WordAt(double fromMs, int word) {
    const double deadline = SteadyMs() + kGiveUpMs;
    while (SteadyMs() < deadline) {
      {
        std::lock_guard lock(mutex_);
        for (const Seen& s : seen_)
          if (s.atMs >= fromMs && s.word == word) return s.atMs;
      }
      SleepMs(2);
    }
    return NAN;
  }

 private:
  WebSocketClient client_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

struct Latencies {
  std::vector<double> ms;
  int lost = 0;
  void Add(double value) {
    if (std::isnan(value)) {
      ++lost;
    } else {
      ms.push_back(value);
    }
  }
  // Every sample that never arrived counts as endless.
  double WorstCaseP99() const {
    std::vector<double> all = ms;
    all.insert(all.end(), static_cast<size_t>(lost), INFINITY);
    return Summarize(all).p99;
  }
  std::string Count(const std::string& what) const {
    std::string text = std::to_string(ms.size()) + " " + what;
    if (lost > 0) text += ", " + std::to_string(lost) + " never arrived";
    return text;
  }
};

std::string MedianP99(const Summary& s, int decimals) {
  return Fixed(s.median, decimals) + " / " + Fixed(s.p99, decimals) + " ms";
}

struct Switching {
  Latencies web, remote;      // command to relay byte
  Latencies byteToLive;       // relay byte to the live message (both kinds)
  Latencies takenToLive;      // command sent to the live message (both kinds)
  int refused = 0;            // web commands not answered 200
};

// When the live client was told of the relay byte's word, against the
// byte and against the command.
void Live(LiveListener& live, double commandMs, const RelayByte& byte, Switching& out) {
  if (std::isnan(byte.atMs)) return;
  const double liveAt = live.WordAt(commandMs, byte.value);
  out.byteToLive.Add(liveAt - byte.atMs);
  out.takenToLive.Add(liveAt - commandMs);
}

bool MeasureSwitching(Controller& controller, HttpClient& http, TcpClient& remote, LiveListener& live, int samples,
                      Switching& out) {
  // Samples start at random moments, so they fall evenly over the poll cycle.
  std::mt19937 random(2207);
  std::uniform_real_distribution<double> pause(20, 340);
  const HttpClient::Headers token = {{"Authorization", "Bearer " + kToken}};
  bool relay1 = false;
  for (int i = 0; i < samples; ++i) {
    // Both of a pair start the same time after a relay byte (where the one
    // before was seen), so they meet the poll cycle at the same phase.
    const double wait = pause(random);
    // The page switches relay 1; the remote client relays 2 to 6, keeping 1.
    SleepMs(wait);
    relay1 = !relay1;
    double t0 = SteadyMs();
    const auto answer = http.Request("POST", "/api/relays/1", relay1 ? R"({"state": "on"})" : R"({"state": "off"})",
                                     token, kRequestTimeoutMs);
    if (!answer) {
      Say("web: the POST got no answer");
      return false;
    }
    if (answer->status != 200) ++out.refused;
    RelayByte byte = RelayByteAt(controller, t0, [&](uint8_t b) { return ((b & 1) != 0) == relay1; });
    out.web.Add(byte.atMs - t0);
    Live(live, t0, byte, out);

    SleepMs(wait);
    const auto word = static_cast<uint8_t>((i % 2 == 0 ? 0x2A : 0x14) | (relay1 ? 1 : 0));
    t0 = SteadyMs();
    if (!remote.Send(std::to_string(word))) {
      Say("web: the remote connection ended");
      return false;
    }
    byte = RelayByteAt(controller, t0, [&](uint8_t b) { return b == word; });
    out.remote.Add(byte.atMs - t0);
    Live(live, t0, byte, out);
  }
  return true;
}

struct Rate {
  double perSecond = NAN;
  double cpuUsPerRequest = NAN;  // the program's CPU, every thread
  int failed = 0;
};

// Asks one question after another for durationMs.
template <typename AskOnce>
Rate Drive(pid_t program, double durationMs, AskOnce ask) {
  Rate rate;
  for (int i = 0; i < 20; ++i) ask();  // warm
  const auto cpu0 = ThreadsCpuSeconds(program);
  const double t0 = SteadyMs();
  int64_t n = 0;
  while (SteadyMs() - t0 < durationMs) {
    if (!ask()) {
      ++rate.failed;
      break;
    }
    ++n;
  }
  const double wallS = (SteadyMs() - t0) / 1000;
  const auto cpu1 = ThreadsCpuSeconds(program);
  if (n > 0 && wallS > 0) rate.perSecond = static_cast<double>(n) / wallS;
  if (n > 0 && cpu0 && cpu1) rate.cpuUsPerRequest = (*cpu1 - *cpu0) * 1e6 / static_cast<double>(n);
  return rate;
}

std::string RateText(const Rate& r, const std::string& what) {
  return Fixed(r.perSecond, 0) + " " + what + "/s; program CPU " + Fixed(r.cpuUsPerRequest, 1) + " us each (" +
         Fixed(1e6 / r.cpuUsPerRequest, 0) + "/s on one core)";
}

struct Idle {
  double cpuSeconds = 0;
  double wallSeconds = 0;
  double rssMb = NAN;
  double CpuPercent() const { return wallSeconds > 0 ? cpuSeconds / wallSeconds * 100 : NAN; }
  void Add(const Idle& turn) {
    cpuSeconds += turn.cpuSeconds;
    wallSeconds += turn.wallSeconds;
    if (std::isnan(rssMb) || turn.rssMb > rssMb) rssMb = turn.rssMb;
  }
};

// The program's CPU share of a core over ms and its largest resident memory
// sampled every second.
Idle MeasureIdle(pid_t program, double ms) {
  Idle idle;
  std::vector<double> rss;
  const auto cpu0 = ThreadsCpuSeconds(program);
  const double t0 = SteadyMs();
  while (SteadyMs() - t0 < ms) {
    SleepMs(1000);
    if (const auto mb = StatusMegabytes(program, "VmRSS")) rss.push_back(*mb);
  }
  const auto cpu1 = ThreadsCpuSeconds(program);
  const double wallS = (SteadyMs() - t0) / 1000;
  if (cpu0 && cpu1) {
    idle.cpuSeconds = *cpu1 - *cpu0;
    idle.wallSeconds = wallS;
  }
  if (!rss.empty()) idle.rssMb = Summarize(rss).max;
  return idle;
}

int Main() {
  const int samples = static_cast<int>(EnvInt("BENCH_WEB_SAMPLES", Quick() ? 20 : 200));
  const double rateMs = Quick() ? 1000 : 5000;
  const double idleMs = Quick() ? 5000 : 30000;
  if (samples < 1 || samples > 100000) {
    Say("BENCH_WEB_SAMPLES must be from 1 to 100000");
    return 2;
  }
  WorkFolder secrets;
  const std::string tokenFile = secrets.File("web.token");
  {
    std::ofstream file(tokenFile);
    file << kToken << "\n";
    if (secrets.Path().empty() || !file.flush()) {
      Say("web: cannot write the token file");
      return 1;
    }
  }
  Controller controller;
  ControllerOptions options;
  options.remote = true;
  options.programs = LoadIdlePrograms;
  options.webSettings = "token_file=" + tokenFile;
  options.waitForWeb = true;
  std::string error;
  if (!controller.Start(options, &error)) {
    Say("web: " + error);
    return 1;
  }
  const pid_t pid = controller.Process().Pid();
  const uint16_t webPort = controller.WebPort();

  auto remote = std::make_unique<TcpClient>();
  if (!remote->Open(controller.RemotePort(), true, kRequestTimeoutMs, &error) ||
      remote->Ask("Pass:" + options.password, kRequestTimeoutMs) != "legal") {
    Say("web: the remote login failed " + error);
    return 1;
  }
  auto http = std::make_unique<HttpClient>();
  if (!http->Open(webPort, &error)) {
    Say("web: " + error);
    return 1;
  }
  auto live = std::make_unique<LiveListener>();
  if (!live->Start(webPort, &error)) {
    Say("web: the live client: " + error);
    return 1;
  }

  Say("web: " + std::to_string(samples) + " web and as many remote sets, in turns, a live client watching");
  Switching s;
  if (!MeasureSwitching(controller, *http, *remote, *live, samples, s)) return 1;
  live->Stop();
  live.reset();

  Say("web: GET /api/state and remote repeat, one client each, " + Fixed(rateMs / 1000, 0) + " s");
  const HttpClient::Headers token = {{"Authorization", "Bearer " + kToken}};
  const Rate state = Drive(pid, rateMs, [&] {
    const auto a = http->Request("GET", "/api/state", {}, token, kRequestTimeoutMs);
    return a && a->status == 200;
  });
  const Rate repeat = Drive(pid, rateMs, [&] { return remote->Ask("repeat", kRequestTimeoutMs).has_value(); });

  // The page as a browser fetches it, without a login.
  size_t pageBytes = 0;
  size_t pageWire = 0;
  bool pageOk = true;
  for (const char* path : {"/", "/page.css", "/page.js"}) {
    const auto a = http->Request("GET", path, {}, {}, kRequestTimeoutMs);
    if (!a || a->status != 200) {
      Say(std::string("web: GET ") + path + " failed");
      pageOk = false;
      continue;
    }
    pageBytes += a->body.size();
    pageWire += a->wireBytes;
  }
  http.reset();
  remote.reset();

  // None and 50 take turns, so a spell of load on the machine falls on both.
  const int turns = Quick() ? 1 : 3;
  Say("web: idle, " + std::to_string(turns) + " turns of " + Fixed(idleMs / turns / 1000, 0) +
      " s without a live client and with " + std::to_string(kIdleClients));
  Idle none, fifty;
  bool allLive = true;
  for (int turn = 0; turn < turns; ++turn) {
    SleepMs(2000);
    none.Add(MeasureIdle(pid, idleMs / turns));
    std::vector<std::unique_ptr<WebSocketClient>> idlers;
    for (int i = 0; i < kIdleClients; ++i) {
      auto c = std::make_unique<WebSocketClient>();
      // Each from an address of its own: the server takes 16 from one.
      if (!c->Open(webPort, "/api/live", token, kRequestTimeoutMs, &error, LoopbackSource(3, i)) ||
          !c->Next(kRequestTimeoutMs)) {
        Say("web: idle client " + std::to_string(i) + ": " + error);
        return 1;
      }
      idlers.push_back(std::move(c));
    }
    SleepMs(2000);
    fifty.Add(MeasureIdle(pid, idleMs / turns));
    for (auto& c : idlers) {
      c->Next(1);
      allLive = allLive && !c->Ended();
    }
  }
  controller.Stop();

  const Summary web = Summarize(s.web.ms);
  const Summary rem = Summarize(s.remote.ms);
  const bool switchMet = s.web.WorstCaseP99() <= kSwitchTargetMs && s.refused == 0 &&
                         s.web.WorstCaseP99() <= kSwitchTargetRatio * s.remote.WorstCaseP99();
  std::string figure = "Web: POST /api/relays/N to relay byte (" + s.web.Count("samples");
  if (s.refused > 0) figure += ", " + std::to_string(s.refused) + " not answered 200";
  if (s.remote.lost > 0) figure += "; remote: " + std::to_string(s.remote.lost) + " never arrived";
  Emit({figure + "), median / p99", MedianP99(web, 0), "remote set " + MedianP99(rem, 0), RatioText(web.p99, rem.p99),
        "p99 <= 320 ms and <= 1.1x remote: " + Verdict(switchMet)});

  const Summary b2l = Summarize(s.byteToLive.ms);
  Emit({"Web: relay byte at the board to the state message at a live WebSocket client (" +
            s.byteToLive.Count("changes, web and remote") + "), median / p99; below 0: the page knew first",
        MedianP99(b2l, 1), "-", "-",
        "p99 <= 50 ms: " + Verdict(s.byteToLive.lost == 0 && s.byteToLive.WorstCaseP99() <= kLiveTargetMs)});
  const Summary t2l = Summarize(s.takenToLive.ms);
  Emit({"Web: command sent (web or remote) to the state message at a live WebSocket client (" +
            s.takenToLive.Count("changes") + "), median / p99",
        MedianP99(t2l, 2), "-", "-", "-"});

  Emit(NumberRow("Web: CPU share of a core, idle, " + std::to_string(kIdleClients) + " live WebSocket clients (" +
                     Fixed(idleMs / 1000, 0) + " s" + (allLive ? "" : "; some were dropped") + ")",
                 fifty.CpuPercent(), none.CpuPercent(), 3, "%",
                 "< 0.2 % more than none: " +
                     Verdict(allLive && fifty.CpuPercent() - none.CpuPercent() < kIdleCpuTargetPoints)));
  Emit(NumberRow("Web: resident memory, idle, " + std::to_string(kIdleClients) +
                     " live WebSocket clients (largest sample; added " + Fixed(fifty.rssMb - none.rssMb, 2) + " MB)",
                 fifty.rssMb, none.rssMb, 1, "MB",
                 "< 5 MB more than none: " + Verdict(allLive && fifty.rssMb - none.rssMb < kIdleMemoryTargetMb)));

  std::string rateFigure = "Web: GET /api/state, one keep-alive client";
  if (state.failed > 0 || repeat.failed > 0) rateFigure += " (a request failed; the run stopped there)";
  Emit({rateFigure + ": requests per second; the program's CPU per request", RateText(state, "requests"),
        "remote repeat " + RateText(repeat, "answers"), RatioText(state.perSecond, repeat.perSecond), "-"});
  Emit({"Web: the page as served, index.html + page.css + page.js (bodies; with the answers' heads " +
            std::to_string(pageWire) + ")",
        std::to_string(pageBytes) + " bytes", "-", "-",
        "< 60 KB: " + Verdict(pageOk && pageBytes < kPageTargetBytes)});
  return 0;
}

}  // namespace
}  // namespace quibrano::bench

int main() { return quibrano::bench::Main(); }

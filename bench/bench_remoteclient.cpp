// The command-line remote client against servers that never stop: a fake
// server on loopback sends digits without end (in place of the greeting, or
// after the request), or one byte every 5 ms, so the client never sees the
// quiet spell that ends a reply and only its time limit ends the wait. For each, the client's peak resident memory, its wall time
// against its time limit, and what it wrote. Baseline: the same command
// against a fake server that answers as the controller does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "benchenv.h"
#include "childprocess.h"
#include "resultrows.h"
#include "stats.h"

namespace quibrano::bench {
namespace {

constexpr int kTimeLimitMs = 3000;
constexpr double kMemoryTargetMb = 16;

enum class Behaviour { Answers, DigitsForGreeting, DigitsAfterRequest, DripEvery5Ms };

// One client at a time, on a thread of its own, until destroyed.
class FakeServer {
 public:
  explicit FakeServer(Behaviour behaviour) : behaviour_(behaviour) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  uint16_t Port() const { return port_; }

 private:
  bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
  }
  bool SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size() && !stop_) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN) return false;
      if (n > 0) sent += static_cast<size_t>(n);
    }
    return !stop_;
  }
  // Digits until the client goes, or a dot every 5 ms (three digits would
  // be a whole reply).
  void Digits(int fd) {
    const std::string chunk(64 * 1024, '7');
    while (!stop_) {
      if (behaviour_ == Behaviour::DripEvery5Ms) {
        if (!SendAll(fd, ".")) return;
        usleep(5000);
      } else if (!SendAll(fd, chunk)) {
        return;
      }
    }
  }
  void Talk(int fd) {
    if (behaviour_ == Behaviour::DigitsForGreeting) return Digits(fd);
    if (!SendAll(fd, "connect")) return;
    char buf[512];
    while (!stop_) {
      if (!Readable(fd, 50)) continue;
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      const std::string message(buf, static_cast<size_t>(n));
      if (behaviour_ != Behaviour::Answers) return Digits(fd);
      if (message == "repeat") {
        SendAll(fd, "5");
      } else if (message.rfind("Pass:", 0) == 0) {
        SendAll(fd, "legal");
      }
    }
  }
  void Serve() {
    while (!stop_) {
      if (!Readable(listener_, 50)) continue;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Each digit goes out at once: with Nagle's wait the client would see
      // the quiet spell that ends a reply.
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Talk(fd);
      close(fd);
    }
  }

  Behaviour behaviour_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Run {
  double wallMs = NAN;
  double peakMb = NAN;
  double outputBytes = NAN;
  std::string status;
  std::string why;  // what ended it, from the client's message
};

// What the client said ended the command.
std::string EndedBy(const std::string& message) {
  if (message.find("time limit") != std::string::npos) return "its time limit";
  if (message.find("KiB") != std::string::npos) return "its 64 KiB bound";
  if (message.find("unexpected") != std::string::npos) return "a reply it does not know";
  return "done";
}

Run RunClient(Behaviour behaviour, const std::vector<std::string>& command) {
  FakeServer server(behaviour);
  Run run;
  if (server.Port() == 0) return run;
  const std::string log = "/tmp/quibrano-bench-remoteclient-" + std::to_string(getpid()) + ".log";
  ChildProcess client;
  ChildProcess::Options options;
  options.program = QUIBRANO_REMOTE_CLIENT;
  options.args = {"--host", "127.0.0.1", "--port", std::to_string(server.Port()), "--timeout",
                  std::to_string(kTimeLimitMs)};
  options.args.insert(options.args.end(), command.begin(), command.end());
  options.logPath = log;
  std::string error;
  if (!client.Start(options, &error)) {
    Say("remoteclient: " + error);
    return run;
  }
  // Ten times the limit is far past any sane end; it is stopped there.
  while (client.Running() && SteadyMs() - client.StartedMs() < 10.0 * kTimeLimitMs) SleepMs(2);
  run.wallMs = SteadyMs() - client.StartedMs();
  run.status = client.Stop();
  run.peakMb = client.PeakResidentMb();
  std::ifstream in(log);
  const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  run.outputBytes = static_cast<double>(output.size());
  run.why = EndedBy(output);
  unlink(log.c_str());
  return run;
}

struct Case {
  const char* name;
  Behaviour behaviour;
  std::vector<std::string> command;
};

int Main() {
  const int repeats = Quick() ? 1 : 3;
  const std::vector<Case> cases = {
      {"digits without end in place of the greeting, repeat", Behaviour::DigitsForGreeting, {"repeat"}},
      {"digits without end after the request, repeat", Behaviour::DigitsAfterRequest, {"repeat"}},
      {"digits without end after the login, on 1", Behaviour::DigitsAfterRequest, {"on", "1"}},
      {"a byte every 5 ms after the request (never a quiet spell), repeat", Behaviour::DripEvery5Ms, {"repeat"}},
  };

  Say("remoteclient: the client against a server that answers");
  Run baseline;
  for (int i = 0; i < repeats; ++i) {
    const Run r = RunClient(Behaviour::Answers, {"repeat"});
    if (r.status != "exit 0") {
      Say("remoteclient: against an answering server the client ended with " + r.status);
      return 1;
    }
    if (std::isnan(baseline.peakMb) || r.peakMb > baseline.peakMb) baseline.peakMb = r.peakMb;
    if (std::isnan(baseline.wallMs) || r.wallMs > baseline.wallMs) baseline.wallMs = r.wallMs;
  }

  for (const Case& c : cases) {
    Say(std::string("remoteclient: ") + c.name);
    // The largest of the repeats: a bound is about the worst run.
    Run worst;
    std::string statuses;
    for (int i = 0; i < repeats; ++i) {
      const Run r = RunClient(c.behaviour, c.command);
      if (std::isnan(worst.peakMb) || r.peakMb > worst.peakMb) worst.peakMb = r.peakMb;
      if (std::isnan(worst.wallMs) || r.wallMs > worst.wallMs) worst.wallMs = r.wallMs;
      if (std::isnan(worst.outputBytes) || r.outputBytes > worst.outputBytes) worst.outputBytes = r.outputBytes;
      const std::string status = r.status + " after " + r.why;
      if (statuses.find(status) == std::string::npos) statuses += (statuses.empty() ? "" : ", ") + status;
    }
    Emit(NumberRow(std::string("Remote client: peak resident memory, ") + c.name, worst.peakMb, baseline.peakMb, 1,
                   "MB", "<= 16 MB: " + Verdict(worst.peakMb <= kMemoryTargetMb)));
    // Start-up and exit come on top of the limit; the answering run shows
    // what they take.
    const double allowedMs = kTimeLimitMs + baseline.wallMs;
    Emit({std::string("Remote client: wall time against its 3000 ms limit, ") + c.name + " (" + statuses + ", " +
              Fixed(worst.outputBytes, 0) + " bytes written)",
          Fixed(worst.wallMs, 0) + " ms", "limit " + std::to_string(kTimeLimitMs) + " ms",
          RatioText(worst.wallMs, kTimeLimitMs),
          "<= limit + start-up (" + Fixed(allowedMs, 0) + " ms): " + Verdict(worst.wallMs <= allowedMs)});
  }
  return 0;
}

}  // namespace
}  // namespace quibrano::bench

int main() { return quibrano::bench::Main(); }

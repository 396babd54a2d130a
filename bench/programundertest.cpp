/*
 * Runs the controller under test. Start writes the stored programs, the settings and quibrano.conf
 * into a WorkFolder. When the link is open, it starts a BoardSim whose device becomes COM1 through
 * the environment and any "{device}" argument. It then launches the program as a ChildProcess.
 * WaitUntilWorking then polls until each required sign appears: the poll byte at the board, the
 * remote port accepting, and the web port accepting.
 */
#include "programundertest.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "benchenv.h"
#include "tcpclient.h"

namespace quibrano::bench {
namespace {

constexpr double kStartTimeoutMs = 20000;
constexpr uint8_t kPollByte = 0x73;

}  // namespace

std::string ControllerProgram() {
  const char* path = std::getenv("BENCH_PROGRAM");
  // An empty BENCH_PROGRAM counts as unset and falls back to the built-in path.
  return path != nullptr && *path != '\0' ? std::string(path) : std::string(QUIBRANO_PROGRAM);
}

Controller::Controller() = default;

Controller::~Controller() {
  Stop();
  // The program is stopped before the board, so the simulator stays up while the program is still
  // running.
  if (board_) board_->Stop();
}

bool Controller::Start(const ControllerOptions& options, std::string* error) {
  if (folder_.Path().empty()) {
    *error = "cannot make a working folder";
    return false;
  }
  Store programs;
  // Without a programs callback, an empty Store is written.
  if (options.programs) options.programs(programs);
  if (!folder_.WriteConfig(programs, "bench.dat", error)) return false;
  SettingsLines settings;
  settings.password = options.password;
  settings.remoteOn = options.remote;
  if (options.remote) {
    port_ = FreePort();
    settings.port = std::to_string(port_);
  }
  if (!folder_.WriteSettings(settings, error)) return false;
  std::string conf = options.extensionSettings;
  webPort_ = 0;
  // A [web] section is added only when extensionSettings lacks one: -1 picks FreePort, a positive
  // value is used as given, and 0 writes port 0 and skips waiting for the web page.
  if (conf.find("[web]") == std::string::npos) {
    if (options.webPort < 0) webPort_ = FreePort();
    if (options.webPort > 0) webPort_ = static_cast<uint16_t>(options.webPort);
    conf += "\n[web]\nport=" + std::to_string(webPort_) + "\n" + options.webSettings + "\n";
  }
  {
    std::ofstream file(folder_.File("quibrano.conf"));
    file << conf;
    if (!file.flush()) {
      *error = "cannot write quibrano.conf";
      return false;
    }
  }

  // With a closed link, COM1 names a path in the folder where nothing has been created.
  device_ = folder_.File("no-device");
  if (options.linkOpen) {
    BoardSim::Options board;
    board.pace = options.pace;
    board.logPath = folder_.File("board.log");
    // Taken just before the simulator is made, so BoardTimeMs can turn the board's relative ms
    // into SteadyMs.
    boardStartMs_ = SteadyMs();
    board_ = std::make_unique<BoardSim>(board);
    if (!board_->Start(error)) return false;
    device_ = board_->SlavePath();
  }

  ChildProcess::Options child;
  child.program = options.program.empty() ? ControllerProgram() : options.program;
  for (std::string arg : options.args) {
    if (arg == "{device}") arg = device_;
    child.args.push_back(arg);
  }
  child.workDir = folder_.Path();
  child.logPath = folder_.File("quibrano.log");
  child.env = {{"QT_QPA_PLATFORM", "offscreen"}, {"QUIBRANO_COM1", device_}};
  if (!process_.Start(child, error)) return false;
  return WaitUntilWorking(options, error);
}

bool Controller::WaitUntilWorking(const ControllerOptions& options, std::string* error) {
  const double deadline = SteadyMs() + kStartTimeoutMs;
  // Each flag starts true when its check is not needed, so the loop ends as soon as the required
  // ones hold.
  bool polled = !options.linkOpen;
  bool listening = !options.remote;
  bool webListening = !options.waitForWeb || webPort_ == 0;
  while (!(polled && listening && webListening)) {
    // Running reaps a child that has ended, and Stop then only returns its status text.
    if (!process_.Running()) {
      *error = "the controller ended during start-up (" + process_.Stop() + "): " + LogTail();
      return false;
    }
    if (SteadyMs() > deadline) {
      *error = std::string("the controller did not ") +
               (!polled ? "poll the board" : !listening ? "open its remote port" : "open its web page") +
               " within 20 s: " + LogTail();
      return false;
    }
    if (!polled) {
      // firstByteMs_ is set once, at the first byte seen, and the scan stops at the first poll
      // byte.
      for (const ReceivedByte& b : board_->Received()) {
        if (firstByteMs_ == 0) firstByteMs_ = BoardTimeMs(b.ms);
        if (b.value == kPollByte) {
          firstPollMs_ = BoardTimeMs(b.ms);
          polled = true;
          break;
        }
      }
    }
    if (!listening) listening = CanConnect(port_);
    if (!webListening) webListening = CanConnect(webPort_);
    // Checks every 1 ms until the poll byte arrives, and every 5 ms after that.
    SleepMs(polled ? 5 : 1);
  }
  return true;
}

std::string Controller::Stop() { return process_.Stop(); }

std::string Controller::LogText() const {
  std::ifstream in(folder_.File("quibrano.log"));
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

bool Controller::LogHas(const std::string& text) const { return LogText().find(text) != std::string::npos; }

std::string Controller::LogTail() const {
  std::string text = LogText();
  // Keeps the last 600 characters, marked with a leading "...".
  if (text.size() > 600) text = "..." + text.substr(text.size() - 600);
  return text.empty() ? std::string("(no output)") : text;
}

}  // namespace quibrano::bench

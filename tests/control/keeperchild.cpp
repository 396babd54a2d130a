// A small program around the relay-state keeper for the tests that kill it
// or run it as nobody: in the folder given, it keeps each state read from
// standard input ("keep 1-0---") and says "kept" once the keeper has it;
// "flush" waits for the write ("flushed"); "quit" ends. A change of the
// keeper's problem is printed as "problem <text>" ("problem " once solved).
// With --nobody it drops to nobody first.
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <memory>
#include <string>

#include "relaystatefile.h"
#include "relaystatekeeper.h"

namespace {

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || chdir(argv[1]) != 0) return 2;
  if (argc > 2 && std::string(argv[2]) == "--nobody" && (setgid(65534) != 0 || setuid(65534) != 0)) return 3;
  QCoreApplication app(argc, argv);
  auto keeper = std::make_unique<quibrano::RelayStateKeeper>(quibrano::kRelayStateFile);
  QObject::connect(keeper.get(), &quibrano::RelayStateKeeper::problemChanged,
                   [](const std::string& problem) { Say("problem " + problem); });
  std::string pending;
  QSocketNotifier input(0, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[256];
    const ssize_t n = read(0, buffer, sizeof buffer);
    if (n <= 0) {
      app.quit();
      return;
    }
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line.starts_with("keep ")) {
        keeper->Keep(line.substr(5) + "\n");
        Say("kept");
      } else if (line == "flush") {
        keeper->Flush();
        Say("flushed");
      } else if (line == "quit") {
        app.quit();
      }
    }
  });
  const int status = app.exec();
  keeper.reset();
  return status;
}

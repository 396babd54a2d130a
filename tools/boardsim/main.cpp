// quibrano-boardsim: a virtual relay board for people without hardware.
// First line of output: the device to give the controller (QUIBRANO_COM1).
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QFile>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "boardsim.h"
#include "simcommand.h"

namespace {

std::mutex outputMutex;

void Say(const std::string& line) {
  std::lock_guard lock(outputMutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// What the program was asked for; run false: end with exitCode after the
// text has been printed.
struct Arguments {
  bool run = true;
  int exitCode = 0;
  bool readStdin = true;
  quibrano::BoardSim::Options options;
};

Arguments Parse(int argc, char** argv) {
  QStringList words;
  for (int i = 0; i < argc; ++i) words << QString::fromLocal8Bit(argv[i]);
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "A virtual relay board on a pseudo-terminal. The first line of output is the\n"
      "device to give the controller (QUIBRANO_COM1).\n"
      "Commands on standard input: k1 open|closed, k2 open|closed, silent on|off,\n"
      "garbage N, flood on|off|ack, pace on|off, unplug, replug, state, quit.\n"
      "The board ends at the end of standard input, unless --no-stdin is given,\n"
      "and on SIGINT, SIGTERM or SIGHUP."));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help and exit."));
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Show the version and exit."));
  const QCommandLineOption link(QStringLiteral("link"),
                                QStringLiteral("Keep a symbolic link to the device at <path> (also after replug)."),
                                QStringLiteral("path"));
  const QCommandLineOption log(QStringLiteral("log"),
                               QStringLiteral("Write every received byte with its time to <file>."),
                               QStringLiteral("file"));
  const QCommandLineOption pace(QStringLiteral("pace"),
                                QStringLiteral("Send like a 1200 baud line, about 8.3 ms per byte."));
  const QCommandLineOption noStdin(
      QStringLiteral("no-stdin"),
      QStringLiteral("Do not read standard input: run until a signal stops the board."));
  parser.addOptions({help, version, link, log, pace, noStdin});

  Arguments a;
  auto refuse = [&a](QString why) {
    why.replace(QLatin1Char('\n'), QLatin1String("; "));
    std::fprintf(stderr, "quibrano-boardsim: %s (quibrano-boardsim --help lists the options)\n",
                 why.toLocal8Bit().constData());
    a.run = false;
    a.exitCode = 2;
    return a;
  };
  if (!parser.parse(words)) return refuse(parser.errorText());
  if (!parser.positionalArguments().isEmpty()) {
    return refuse(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
  }
  if (parser.isSet(help) || parser.isSet(version)) {
    // The usage line names the program as installed (without an application
    // object Qt knows no name).
    const QString helpText = parser.helpText();
    const QString text = parser.isSet(help)
        ? QStringLiteral("Usage: quibrano-boardsim [options]") + helpText.mid(helpText.indexOf(QLatin1Char('\n')))
        : QStringLiteral("quibrano-boardsim " QUIBRANO_VERSION "\n");
    std::fputs(text.toLocal8Bit().constData(), stdout);
    a.run = false;
    return a;
  }
  for (const auto& [option, target] : {std::pair{&link, &a.options.link}, std::pair{&log, &a.options.logPath}}) {
    if (!parser.isSet(*option)) continue;
    *target = QFile::encodeName(parser.value(*option)).toStdString();
    if (target->empty()) return refuse(QStringLiteral("--%1 needs a path").arg(option->names().first()));
  }
  a.options.pace = parser.isSet(pace);
  a.readStdin = !parser.isSet(noStdin);
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = Parse(argc, argv);
  if (!arguments.run) return arguments.exitCode;

  // Signals arrive as readable data, so the loop below ends cleanly and the
  // link is removed.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);

  quibrano::BoardSim sim(arguments.options, Say);
  std::string error;
  if (!sim.Start(&error)) {
    std::fprintf(stderr, "quibrano-boardsim: %s\n", error.c_str());
    return 1;
  }
  Say(sim.SlavePath());

  std::string pending;
  bool stdinOpen = arguments.readStdin;
  bool quit = false;
  auto runLine = [&](const std::string& line) {
    const std::string reply = quibrano::RunSimCommand(sim, line, quit);
    if (!reply.empty()) Say(reply);
  };
  while (!quit) {
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const int n = poll(fds, stdinOpen ? 2 : 1, -1);
    if (n < 0) continue;
    if (fds[0].revents & POLLIN) break;
    if (!stdinOpen || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[512];
    const ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      // The end of the commands is the end of the board: a pipeline or a
      // terminal's Ctrl-D stops it as "quit" would. A last line without its
      // line end still counts.
      if (!pending.empty()) runLine(pending);
      break;
    }
    pending.append(buf, static_cast<size_t>(got));
    for (size_t nl; !quit && (nl = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      runLine(line);
    }
  }
  sim.Stop();
  return 0;
}

/*
 * Turns the program's arguments into a CommandLine value and acts on it before any application
 * object exists. ParseCommandLine registers the program's own options, plus Qt's options hidden
 * from the help, then parses. It returns either settings to run with, or text to print with an
 * exit status. HandleCommandLine converts argv and prints for any result that does not run.
 * Otherwise it enters --workdir and sets the offscreen platform, so a later --plan reads the right
 * folder and the platform exists before Qt chooses one. Only then does it hand out language and
 * plan.
 */
#include "commandline.h"

#include <QCommandLineParser>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace quibrano {
namespace {

// The one program name used in the usage line, the version line, every refusal and the
// working-folder error, whatever path argv[0] holds.
constexpr const char* kName = "quibrano";

// The options QGuiApplication and QApplication take from the command line;
// they are the application object's to read, not errors.
struct QtOption {
  const char* name;
  bool takesValue;
};
// Registered only so the parser accepts them. A value-taking entry must carry a value name;
// otherwise "-style fusion" would leave "fusion" as a stray word, which is refused below.
constexpr QtOption kQtOptions[] = {
    {"platform", true},   {"platformpluginpath", true}, {"platformtheme", true},
    {"plugin", true},     {"qwindowgeometry", true},    {"qwindowicon", true},
    {"qwindowtitle", true}, {"session", true},          {"display", true},
    {"geometry", true},   {"style", true},              {"stylesheet", true},
    {"qmljsdebugger", true}, {"reverse", false},        {"widgetcount", false},
    {"nograb", false},    {"dograb", false},
};

// After the options: what a new user needs before the first start. The
// parser wraps option texts itself; these lines are wrapped here.
constexpr const char* kAfterOptions =
    "\n"
    "Ports:\n"
    "  COMn opens the device named by the environment variable QUIBRANO_COMn\n"
    "  (QUIBRANO_COM1=/dev/ttyUSB0), otherwise /dev/ttyS<n-1>; [link] device\n"
    "  in quibrano.conf opens one device for every port.\n"
    "\n"
    "Web page:\n"
    "  http://127.0.0.1:8080/, on by default, on loopback only. [web] port in\n"
    "  quibrano.conf sets the port (0 turns the page off), [web] listen the\n"
    "  address. Log in with the remote password.\n"
    "\n"
    "Without a board:\n"
    "  quibrano-boardsim plays one on a pseudo-terminal and prints its device\n"
    "  first; start quibrano with QUIBRANO_COM1 set to that device:\n"
    "    quibrano-boardsim --link /tmp/board --no-stdin &\n"
    "    QUIBRANO_COM1=/tmp/board quibrano\n"
    "  make demo in the source tree does both.\n"
    "\n"
    "man quibrano has the rest.\n";

// Every refusal ends with status 2 and an empty out. The parser's error may span lines, so each
// newline becomes "; ". For example, "a\nb" gives "quibrano: a; b (quibrano --help lists the
// options)".
CommandLine Refuse(const QString& why) {
  CommandLine c;
  c.run = false;
  c.exitCode = 2;
  QString line = why;
  line.replace(QLatin1Char('\n'), QLatin1String("; "));
  c.err = QStringLiteral("%1: %2 (%1 --help lists the options)\n").arg(QLatin1String(kName), line);
  return c;
}

}  // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  // Qt's own options are single-dash words (-platform, -style).
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.setApplicationDescription(QStringLiteral(
      "Controls a six-relay board with two inputs on a serial port: by hand, by timer\n"
      "programs, by the inputs, by random windows and over the network.\n"
      "Keeps relf.ini, the configurations, quibrano.conf and the journal in the\n"
      "working folder."));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help and exit."));
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Show the version and exit."));
  const QCommandLineOption headless(
      QStringLiteral("headless"),
      QStringLiteral("Run without a window (offscreen), even with a display; "
                     "board, timers and remote server work as usual."));
  const QCommandLineOption workdir(QStringLiteral("workdir"),
                                   QStringLiteral("Work in folder <dir> instead of the current one."),
                                   QStringLiteral("dir"));
  const QCommandLineOption language(
      QStringLiteral("language"),
      QStringLiteral("Speak <lang> in the windows: de, en or system (English "
                     "for an en_* locale, German otherwise); overrides [ui] language "
                     "in quibrano.conf."),
      QStringLiteral("lang"));
  const QCommandLineOption plan(
      QStringLiteral("plan"),
      QStringLiteral("Print each relay's switches over the coming days, worked out "
                     "from the files in the working folder, and exit; writes "
                     "nothing and opens no port, also while the program runs there."));
  const QCommandLineOption days(QStringLiteral("days"),
                                QStringLiteral("With --plan: the days ahead, 1 to 14 (default 2)."),
                                QStringLiteral("n"));
  const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("With --plan: print JSON, as the web API gives it."));
  parser.addOptions({help, version, headless, workdir, language, plan, days, json});
  for (const QtOption& q : kQtOptions) {
    QCommandLineOption option(QLatin1String(q.name), QString());
    if (q.takesValue) option.setValueName(QStringLiteral("value"));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }

  // parse, not process: process would print and exit by itself, while this keeps every answer in
  // the returned value for the caller to print.
  if (!parser.parse(arguments)) return Refuse(parser.errorText());
  // A stray word would otherwise be ignored and a mistyped option start the
  // program with a window after all.
  if (!parser.positionalArguments().isEmpty()) {
    return Refuse(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
  }

  CommandLine c;
  // Help is checked first, then version, and both come before any other check. So "--help --days
  // 99" shows the help, and "--help --version" shows only the help.
  if (parser.isSet(help)) {
    c.run = false;
    // The usage line names the program as installed, whatever path it was
    // started by (and without an application object Qt knows none).
    const QString text = parser.helpText();
    // The parser's own first line (its usage line) is dropped up to its newline and replaced by
    // one naming kName.
    c.out = QStringLiteral("Usage: %1 [options]").arg(QLatin1String(kName)) +
            text.mid(text.indexOf(QLatin1Char('\n'))) + QLatin1String(kAfterOptions);
    return c;
  }
  if (parser.isSet(version)) {
    c.run = false;
    c.out = QStringLiteral("%1 %2\n").arg(QLatin1String(kName), QLatin1String(QUIBRANO_VERSION));
    return c;
  }
  c.headless = parser.isSet(headless);
  // Looking the option up by name works only because the Qt options were registered above.
  if (c.headless && parser.isSet(QStringLiteral("platform"))) {
    return Refuse(QStringLiteral("--headless and -platform contradict each other"));
  }
  if (parser.isSet(workdir)) {
    c.workdir = parser.value(workdir);
    if (c.workdir.isEmpty()) return Refuse(QStringLiteral("--workdir needs a folder"));
  }
  if (parser.isSet(language)) {
    // Lowered so "EN" is accepted, but a refusal quotes the value as typed.
    c.language = parser.value(language).toLower();
    if (c.language != QLatin1String("de") && c.language != QLatin1String("en") &&
        c.language != QLatin1String("system")) {
      return Refuse(QStringLiteral("--language must be de, en or system, not '%1'").arg(parser.value(language)));
    }
  }
  c.plan.asked = parser.isSet(plan);
  // Refused rather than ignored, since without --plan these words would do nothing.
  if (!c.plan.asked && (parser.isSet(days) || parser.isSet(json)))
    return Refuse(QStringLiteral("--days and --json belong to --plan"));
  if (parser.isSet(days)) {
    bool ok = false;
    // toInt rejects text such as "3x" through ok. With the range check, "0" and "15" are refused,
    // and without --days the default of 2 stays.
    c.plan.days = parser.value(days).toInt(&ok);
    if (!ok || c.plan.days < 1 || c.plan.days > 14)
      return Refuse(QStringLiteral("--days must be a number from 1 to 14, not '%1'").arg(parser.value(days)));
  }
  c.plan.json = parser.isSet(json);
  return c;
}

std::optional<int> HandleCommandLine(int argc, char** argv, QString* language, PlanOptions* plan) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const CommandLine c = ParseCommandLine(arguments);
  if (!c.run) {
    // One of out and err is empty: help and version fill out, refusals fill err. Standard output
    // is flushed because the caller ends the program with the returned status.
    std::fputs(c.out.toLocal8Bit().constData(), stdout);
    std::fputs(c.err.toLocal8Bit().constData(), stderr);
    std::fflush(stdout);
    return c.exitCode;
  }
  // Status 1, not 2: the command line was valid but the folder cannot be entered.
  if (!c.workdir.isEmpty() && chdir(QFile::encodeName(c.workdir).constData()) != 0) {
    const int error = errno;
    std::fprintf(stderr, "%s: cannot enter the working folder %s: %s\n", kName,
                 c.workdir.toLocal8Bit().constData(), std::strerror(error));
    return 1;
  }
  // Before the application object: the platform is chosen when it is built.
  if (c.headless) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Either pointer may be null, and then that value is simply not handed out.
  if (language != nullptr) *language = c.language;
  if (plan != nullptr) *plan = c.plan;
  return std::nullopt;
}

}  // namespace quibrano

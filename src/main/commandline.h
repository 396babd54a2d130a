// The controller's command line, read before anything else exists: --help and
// --version must answer without a display and without starting the program.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace quibrano {

// --plan [--days N] [--json]: print the plan from the working folder's files
// and end, without starting anything.
struct PlanOptions {
  bool asked = false;
  int days = 2;
  bool json = false;
};

struct CommandLine {
  bool run = true;     // false: print out/err and end with exitCode
  int exitCode = 0;    // 0 after --help/--version, 2 for a bad command line
  QString out;         // for standard output: the help or the version
  QString err;         // for standard error: one line saying what is wrong
  bool headless = false;  // --headless: the offscreen platform even with a display
  QString workdir;        // --workdir DIR; empty: stay where started
  QString language;       // --language de|en|system (lower case); empty: quibrano.conf decides
  PlanOptions plan;
};

// arguments[0] is the program. Qt's own options (-platform, -style, ...) are
// accepted and left for the application object.
CommandLine ParseCommandLine(const QStringList& arguments);

// First thing in main: reads the command line, prints what it asks for,
// enters --workdir and chooses the platform for --headless. A value means the
// program ends here with that exit status.
// language receives --language's value, empty when not given; plan what
// --plan asks for (after --workdir is entered).
std::optional<int> HandleCommandLine(int argc, char** argv, QString* language = nullptr,
                                     PlanOptions* plan = nullptr);

}  // namespace quibrano

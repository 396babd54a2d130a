// A small program for the test that kills a restore: in the folder given,
// it starts a controller as the program does, says "go", restores the
// backup file given through the controller's command, and says "done"
// (or "refused <why>"). It never saves at its end: the files are what the
// restore left.
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <string>

#include "controller.h"
#include "store.h"

namespace {

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || chdir(argv[1]) != 0) return 2;
  QCoreApplication app(argc, argv);
  quibrano::Store store;
  quibrano::Controller controller(store);
  if (controller.StartUp().has_value()) return 3;
  Say("go");
  const quibrano::EditResult restored = controller.RestoreBackup(argv[2], "test");
  Say(restored ? "done" : "refused " + restored.why);
  std::fflush(stdout);
  _exit(restored ? 0 : 1);
}

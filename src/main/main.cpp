// The controller program: headless it runs here; a start that shows
// windows becomes the window program (same arguments, same process), so the
// window toolkit is never loaded where no window is shown.
#include "programrun.h"
#include "windowprogram.h"

int main(int argc, char** argv) {
  if (quibrano::WindowsWanted(argc, argv)) return quibrano::ExecWindowProgram(argv);
  return quibrano::RunProgram(argc, argv, nullptr);
}

// The windows are a program of their own, so that the controller run
// headless (the service, the many boards of one machine) never loads the
// window toolkit and the libraries under it: several megabytes resident in
// every instance, for nothing it shows.
#pragma once

#include <string>
#include <vector>

namespace quibrano {

// The exit status when windows are wanted and their program cannot start.
inline constexpr int kExitNoWindowProgram = 4;

// Before anything else, from the environment and the arguments: true when
// this start shows windows (a display is named and neither --headless nor
// an offscreen platform is asked for).
bool WindowsWanted(int argc, const char* const* argv);

// Where the window program may be, in the order tried: beside this program
// (the build folder) and the installed place relative to it.
std::vector<std::string> WindowProgramCandidates(const std::string& selfPath);

// Replaces this process by the window program with the same arguments and
// environment. Returns only when none could be started, having said why on
// standard error: the exit status to end with.
int ExecWindowProgram(char** argv);

}  // namespace quibrano

#include "windowprogram.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "headless.h"

namespace quibrano {

bool WindowsWanted(int argc, const char* const* argv) {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  return !NeedsOffscreen(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), platform) &&
         !HeadlessAsked(argc, argv, platform);
}

std::vector<std::string> WindowProgramCandidates(const std::string& selfPath) {
  const size_t slash = selfPath.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : selfPath.substr(0, slash);
  return {folder + "/quibrano-window", folder + "/" + QUIBRANO_WINDOW_PROGRAM_FROM_BINDIR};
}

int ExecWindowProgram(char** argv) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    std::fprintf(stderr, "quibrano: the windows cannot start: this program's own path is unknown (%s)\n",
                 std::strerror(errno));
    return kExitNoWindowProgram;
  }
  std::string tried;
  for (const std::string& path : WindowProgramCandidates(std::string(self, static_cast<size_t>(n)))) {
    execv(path.c_str(), argv);
    tried += (tried.empty() ? "" : ", ") + path + ": " + std::strerror(errno);
  }
  std::fprintf(stderr, "quibrano: the windows cannot start (%s); --headless runs without them\n", tried.c_str());
  return kExitNoWindowProgram;
}

}  // namespace quibrano

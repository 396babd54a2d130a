#include "workingfolder.h"

#include <QDir>
#include <cstdlib>

namespace quibrano::testsupport {
namespace {

constexpr int kPorts = 9;

std::string PortVariable(int n) { return "QUIBRANO_COM" + std::to_string(n); }

}  // namespace

WorkingFolder::WorkingFolder() : oldDir_(QDir::currentPath()) {
  entered_ = dir_.isValid() && QDir::setCurrent(dir_.path());
  const std::string absent = File("no-such-device");
  for (int n = 1; n <= kPorts; ++n) setenv(PortVariable(n).c_str(), absent.c_str(), 1);
}

WorkingFolder::~WorkingFolder() {
  for (int n = 1; n <= kPorts; ++n) unsetenv(PortVariable(n).c_str());
  QDir::setCurrent(oldDir_);
}

}  // namespace quibrano::testsupport

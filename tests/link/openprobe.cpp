// A second process that tries to open a port: exit 0 when it could, else
// 10 + the OpenProblem, with the reason on standard output.
#include <cstdio>

#include "serialport.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  quibrano::SerialPort port;
  const bool opened = port.OpenPort(argv[1]);
  const quibrano::OpenProblem problem = port.LastOpenProblem();
  std::printf("%s %s\n", opened ? "opened" : "refused", port.LastOpenProblemText().c_str());
  return opened ? 0 : 10 + static_cast<int>(problem);
}

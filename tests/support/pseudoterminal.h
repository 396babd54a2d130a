// A pseudo-terminal whose master side the test holds: its slave stands in
// for a serial device that opens, and the test sees every byte written to
// it and can feed it bytes to read.
#pragma once

#include <string>
#include <vector>

namespace quibrano::testsupport {

class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return master_ >= 0 && !slave_.empty(); }
  // The device path a program opens.
  const std::string& slave() const { return slave_; }
  int master() const { return master_; }

  void Send(const std::vector<unsigned char>& bytes) const;
  // Everything that arrives within waitMs of the last byte.
  std::vector<unsigned char> Receive(int waitMs = 100) const;
  // As an unplugged device: the slave side hangs up.
  void CloseMaster();

 private:
  int master_ = -1;
  std::string slave_;
};

}  // namespace quibrano::testsupport

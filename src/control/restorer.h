// The setup's backup, and its restore in one step: every part of the
// backup is checked first, then the configuration, its rules, relf.ini and
// quibrano.conf are replaced together (the old ones kept as .bak, a kill at
// any moment leaving all old or all new), and the run goes on with the
// restored setup at once, as after a Load.
#pragma once

#include <string>
#include <string_view>

namespace quibrano {

class Controller;

class Restorer {
 public:
  // version: the program's, written into every backup.
  Restorer(Controller& controller, std::string version);

  struct Made {
    std::string text;
    std::string why;  // set: no backup, and why
  };
  // The running setup (what the editor shows now, saved or not): the
  // configuration, its rules, the captions and the place. No password,
  // no remote port, no token.
  Made Backup() const;

  struct Outcome {
    std::string why;  // empty: restored
    bool refused = false;  // the backup's fault, not the program's
  };
  // name stands for the backup in messages ("backup", a file name); source
  // is who asks ("window", "web 192.0.2.7"). Nothing changes unless every
  // part is sound and every file may be replaced; the journal gets one line
  // either way.
  Outcome Restore(std::string_view text, const std::string& name, const std::string& source);

  // The same through a file a person chose: the backup written to path
  // (replaced whole; why set when it could not be), and a backup read from
  // path (at most one byte past the largest a restore takes) and restored.
  std::string BackupToFile(const std::string& path) const;
  Outcome RestoreFromFile(const std::string& path, const std::string& source);

 private:
  Controller& controller_;
  std::string version_;
};

}  // namespace quibrano

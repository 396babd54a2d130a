// The program's run from the command line to its end: the working folder,
// the journal, the store, the controller and its extensions, and the stop
// signals. Both programs run it: the controller program headless, the
// window program with its windows as the face.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

class QCoreApplication;

namespace quibrano {

class Controller;
class Extensions;

// What only the window program has: the windowed application, the box that
// refuses a second instance, and the windows' run.
class WindowFace {
 public:
  virtual ~WindowFace() = default;
  virtual std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv) = 0;
  // Returns when the box is answered or a stop signal came.
  virtual void ShowRefusal(const std::string& folder, pid_t holder) = 0;
  // Starts the controller and runs the loop until the main window has
  // closed; stoppedWith() is the exit status a stop signal decided, or -1.
  virtual int Run(Controller& controller, Extensions& extensions, const std::function<int()>& stoppedWith) = 0;
};

// Without windows the program runs headless whatever the display says.
int RunProgram(int& argc, char** argv, WindowFace* windows);

}  // namespace quibrano

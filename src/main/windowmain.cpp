// The window program: the controller's run with the three windows in their
// order as its face. The controller program hands every start with a
// display over to it.
#include <QApplication>
#include <QCoreApplication>

#include "controller.h"
#include "extensions.h"
#include "folderlock.h"
#include "mainwindowwatch.h"
#include "modalseams.h"
#include "programrun.h"
#include "stopsignals.h"
#include "tform1.h"
#include "tform2.h"
#include "tform3.h"

namespace {

using namespace quibrano;

class Windows : public WindowFace {
 public:
  std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv) override {
    return std::make_unique<QApplication>(argc, argv);
  }

  // The box waits for OK; a stop signal meanwhile ends this instance all
  // the same.
  void ShowRefusal(const std::string& folder, pid_t holder) override {
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, [] { QCoreApplication::exit(kExitFolderHeld); });
    const QString who = holder > 0 ? QCoreApplication::translate("main", "Prozess %1").arg(holder)
                                   : QCoreApplication::translate("main", "Prozessnummer unbekannt");
    const QString text = QCoreApplication::translate("main",
                                                     "Quibrano läuft in diesem Ordner schon (%1):\n%2\n"
                                                     "Dieses Programm wird beendet, ohne etwas zu speichern")
                             .arg(who, QString::fromStdString(folder));
    ShowErrorBox(nullptr, text.toStdString());
  }

  int Run(Controller& controller, Extensions& extensions, const std::function<int()>& stoppedWith) override {
    // The loop ends when the main window has closed, not when the last window
    // has: an open help window must not keep a closed program alive.
    QApplication::setQuitOnLastWindowClosed(false);
    TForm1 form1(controller);
    const FileResult failed = controller.StartUp();
    extensions.Started();
    form1.show();
    auto* form2 = new TForm2(&form1);
    auto* form3 = new TForm3(&form1);
    form1.SetDialogs(form2, form3);
    auto* watch = new MainWindowWatch(&form1);
    // exit() also ends a dialog's nested loop, should the user close the
    // window while the help window or a message box is open.
    QObject::connect(watch, &MainWindowWatch::closed, &form1, [] { QCoreApplication::exit(0); });
    // The start-up's error shows once the windows are there, as the window
    // framework shows an error raised while the main window is created.
    form1.ShowFailure(failed);
    if (stoppedWith() >= 0) return stoppedWith();
    return QCoreApplication::exec();
  }
};

}  // namespace

int main(int argc, char** argv) {
  Windows windows;
  return RunProgram(argc, argv, &windows);
}

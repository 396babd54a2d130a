// Program entry: the one store, the controller, and its face: the three
// windows in their order, or headless none (the journal on standard error
// says what happens). Then the event loop until the program is closed or
// stopped.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "commandline.h"
#include "controller.h"
#include "extensions.h"
#include "extensionsettings.h"
#include "folderlock.h"
#include "headless.h"
#include "journal.h"
#include "journaltext.h"
#include "mainwindowwatch.h"
#include "modalseams.h"
#include "replaceset.h"
#include "serialport.h"
#include "stopsignals.h"
#include "store.h"
#include "tform1.h"
#include "tform2.h"
#include "tform3.h"
#include "uilanguage.h"

namespace {

using namespace quibrano;

// A failed file operation where nobody answers a box: the text the box would
// show, as a journal line on standard error.
void ReportFileError(const FileError& error) {
  qCCritical(lcFiles).noquote() << QString::fromStdString(error.text + ".");
}

// The stop of a service manager or a terminal: the same shutdown as a
// close. A save that fails ends the program all the same, with exit status
// 1, the old files intact; nobody is there to answer a box.
class StopHandling {
 public:
  explicit StopHandling(Controller& controller) : controller_(controller) {}

  void Stop() {
    if (exitCode_ >= 0) return;
    if (const FileResult failed = controller_.Shutdown()) {
      ReportFileError(*failed);
      exitCode_ = 1;
    } else {
      exitCode_ = 0;
    }
    // Also ends any nested loop (a dialog or a box that is open).
    QCoreApplication::exit(exitCode_);
  }

  // -1 until a stop has decided the exit status.
  int ExitCode() const { return exitCode_; }

 private:
  Controller& controller_;
  int exitCode_ = -1;
};

// Another instance holds the working folder: say so and end, having read
// and written nothing. In the window the box waits for OK; a stop signal
// meanwhile ends this instance all the same.
int RefuseStart(const std::string& folder, pid_t holder, bool headless) {
  std::fprintf(stderr, "quibrano: %s\n", HeldByOtherText(folder, holder).c_str());
  if (!headless) {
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
  return kExitFolderHeld;
}

int RunHeadless(Controller& controller, StopHandling& stop, Extensions& extensions) {
  // Nobody can tick the Remote box again here: a port that cannot be opened
  // now is tried again, and the settings file keeps the switch as it was.
  controller.SetRemoteRetryOpen(true);
  if (const FileResult failed = controller.StartUp()) ReportFileError(*failed);
  extensions.Started();
  return stop.ExitCode() >= 0 ? stop.ExitCode() : QCoreApplication::exec();
}

int RunWindows(Controller& controller, StopHandling& stop, Extensions& extensions) {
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
  if (stop.ExitCode() >= 0) return stop.ExitCode();
  return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  // --help, --version and a bad option end here, before anything starts.
  QString languageOption;
  if (const auto end = HandleCommandLine(argc, argv, &languageOption)) return *end;
  const bool noDisplay = ChooseOffscreenWithoutDisplay();
  const bool headless = noDisplay || HeadlessAsked(argc, argv, std::getenv("QT_QPA_PLATFORM"));
  // Headless, the toolkit's own event loop instead of the GLib one: it costs
  // less at every one of the twenty wake-ups a second, and without a window
  // nothing needs GLib's loop (a window's desktop plugins may).
  if (headless) setenv("QT_NO_GLIB", "1", 0);
  // Headless, no window is ever built, so no window system is loaded.
  std::unique_ptr<QCoreApplication> app = headless ? std::make_unique<QCoreApplication>(argc, argv)
                                                   : std::make_unique<QApplication>(argc, argv);

  // --language speaks at once, even in the box that refuses a second
  // instance; quibrano.conf's choice waits until the folder is ours.
  bool languageApplied = false;
  if (!languageOption.isEmpty())
    languageApplied = ApplyUiLanguage(ParseUiLanguage(languageOption.toStdString(), SystemLocaleName())
                                          .value_or(UiLanguage::German));

  // One controller per working folder, before anything is read or written.
  const std::string folder = QDir::currentPath().toStdString();
  FolderLock folderLock;
  const FolderLock::Outcome locked = folderLock.Take(folder);
  if (locked == FolderLock::Outcome::HeldByOther) return RefuseStart(folder, folderLock.Holder(), headless);

  // A restore a kill interrupted is completed (or undone) before any of
  // its files is read.
  const ReplaceSetRecovery restore = CompleteReplaceSet();

  // quibrano.conf, next to relf.ini: the journal, the listen address, the
  // catch-up at start, MQTT. Absent, everything is as without it.
  const ExtensionSettingsRead extension = ReadExtensionSettings(kExtensionSettingsFile);
  JournalOptions journalOptions;
  journalOptions.file = extension.settings.journalFile;
  journalOptions.maxKib = extension.settings.journalMaxKib;
  Journal journal(journalOptions);
  journal.Install();
  JournalEvent(lcFiles(), StartedText(QUIBRANO_VERSION, QDir::currentPath().toStdString()));
  for (const std::string& warning : extension.warnings) JournalProblem(lcFiles(), warning);
  if (!restore.note.empty()) (restore.problem ? JournalProblem : JournalEvent)(lcFiles(), restore.note);
  // Before the window lists the ports and before the first open.
  SetLinkDevice(extension.settings.linkDevice);
  if (!extension.settings.linkDevice.empty())
    JournalEvent(lcLink(), "every COM port opens " + extension.settings.linkDevice + " ([link] device)");
  if (locked == FolderLock::Outcome::Unlockable)
    JournalProblem(lcFiles(), "the working folder cannot be locked (" + folderLock.Why() +
                                  "); a second instance here would not be noticed");

  // quibrano.conf's [ui] language unless --language chose; both are checked
  // already, so the choice always names a language.
  if (languageOption.isEmpty())
    languageApplied = ApplyUiLanguage(
        ParseUiLanguage(extension.settings.uiLanguage, SystemLocaleName()).value_or(UiLanguage::German));
  if (!languageApplied)
    JournalProblem(lcFiles(), "the English translation cannot be loaded; the windows stay German");

  // The only store of the program.
  Store store;
  store.Location = extension.settings.location;
  Controller controller(store);
  controller.SetRemoteListenAddress(extension.settings.remoteListen);
  controller.SetCatchUpAtStart(extension.settings.catchUpAtStart);
  controller.SetRestoreRelays(extension.settings.restoreRelays);
  // The page speaks what the windows speak, whichever of --language,
  // [ui] language or the environment chose it.
  ExtensionSettings faces = extension.settings;
  faces.uiLanguage = CurrentUiLanguage() == UiLanguage::English ? "en" : "de";
  Extensions extensions(controller, faces);
  StopHandling stop(controller);
  // Before the start-up, so a stop that comes meanwhile is not the default
  // (instant, unsaved) end; it is handled once events are.
  StopSignals stopSignals;
  QObject::connect(&stopSignals, &StopSignals::stopRequested, &controller, [&stop] { stop.Stop(); });

  const int result = headless ? RunHeadless(controller, stop, extensions)
                              : RunWindows(controller, stop, extensions);
  extensions.Stopping();
  JournalEvent(lcFiles(), StoppedText());
  journal.Flush();
  return result;
}

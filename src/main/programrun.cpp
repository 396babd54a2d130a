#include "programrun.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <cstdlib>

#include "commandline.h"
#include "controller.h"
#include "extensions.h"
#include "extensionsettings.h"
#include "folderlock.h"
#include "headless.h"
#include "journal.h"
#include "journaltext.h"
#include "planprint.h"
#include "replaceset.h"
#include "serialport.h"
#include "stopsignals.h"
#include "store.h"
#include "uilanguage.h"

namespace quibrano {
namespace {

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
// and written nothing. The window program shows a box besides.
int RefuseStart(const std::string& folder, pid_t holder, WindowFace* windows) {
  std::fprintf(stderr, "quibrano: %s\n", HeldByOtherText(folder, holder).c_str());
  if (windows != nullptr) windows->ShowRefusal(folder, holder);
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

}  // namespace

int RunProgram(int& argc, char** argv, WindowFace* windows) {
  // --help, --version and a bad option end here, before anything starts.
  QString languageOption;
  PlanOptions plan;
  if (const auto end = HandleCommandLine(argc, argv, &languageOption, &plan)) return *end;
  if (plan.asked) return PrintPlan(plan);
  const bool noDisplay = ChooseOffscreenWithoutDisplay();
  const bool headless =
      windows == nullptr || noDisplay || HeadlessAsked(argc, argv, std::getenv("QT_QPA_PLATFORM"));
  // Headless, the toolkit's own event loop instead of the GLib one: it costs
  // less at every one of the twenty wake-ups a second, and without a window
  // nothing needs GLib's loop (a window's desktop plugins may).
  if (headless) setenv("QT_NO_GLIB", "1", 0);
  // Headless, no window is ever built, so no window system is loaded.
  std::unique_ptr<QCoreApplication> app = headless ? std::make_unique<QCoreApplication>(argc, argv)
                                                   : windows->MakeApplication(argc, argv);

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
  if (locked == FolderLock::Outcome::HeldByOther)
    return RefuseStart(folder, folderLock.Holder(), headless ? nullptr : windows);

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
                              : windows->Run(controller, extensions, [&stop] { return stop.ExitCode(); });
  extensions.Stopping();
  JournalEvent(lcFiles(), StoppedText());
  journal.Flush();
  return result;
}

}  // namespace quibrano

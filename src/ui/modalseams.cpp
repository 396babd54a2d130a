/*
 * Puts each modal box and file dialog behind a function-local static std::function slot. Every
 * public Show or Ask call first checks its slot: when one is set, it hands the slot its arguments
 * and returns the answer; otherwise it builds and runs the real Qt dialog or message box. The Set
 * functions move a replacement into a slot. The Make functions build on two shared builders that
 * open in the current directory and preselect the first name filter. RunFileDialog turns a cancel
 * into an empty string, and error text from the file layer is translated before the full stop is
 * added.
 */
#include "modalseams.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

namespace quibrano {
namespace {

// Each slot is built on first use and lives until exit; a default-constructed, empty std::function
// means no replacement is set.
ErrorBoxFunction& ErrorBoxSlot() {
  static ErrorBoxFunction f;
  return f;
}
FileDialogFunction& OpenDialogSlot() {
  static FileDialogFunction f;
  return f;
}
FileDialogFunction& SaveDialogSlot() {
  static FileDialogFunction f;
  return f;
}

InfoBoxFunction& InfoBoxSlot() {
  static InfoBoxFunction f;
  return f;
}
BackupWriteFunction& BackupWriteSlot() {
  static BackupWriteFunction f;
  return f;
}
FileDialogFunction& BackupReadSlot() {
  static FileDialogFunction f;
  return f;
}

std::unique_ptr<QFileDialog> MakeBackupDialog(QWidget* parent) {
  auto dialog = std::make_unique<QFileDialog>(parent);
  dialog->setDirectory(QDir::currentPath());
  const QString backups = QCoreApplication::translate("FileDialog", "Sicherungen (*.backup)");
  dialog->setNameFilters({backups, QCoreApplication::translate("FileDialog", "alle (*)")});
  dialog->selectNameFilter(backups);
  return dialog;
}

std::unique_ptr<QFileDialog> MakeFileDialog(QWidget* parent) {
  auto dialog = std::make_unique<QFileDialog>(parent);
  // Asked for anew each time: the folder may have moved since the last one.
  dialog->setDirectory(QDir::currentPath());
  const QString datFiles = QCoreApplication::translate("FileDialog", "*.dat (*.dat)");
  dialog->setNameFilters({datFiles, QCoreApplication::translate("FileDialog", "alle (*)")});
  dialog->selectNameFilter(datFiles);
  return dialog;
}

// A dialog that is not accepted, or one with nothing selected, gives an empty string, which
// callers treat as cancelled; otherwise the first selected path with native separators, so
// C:/data/a.dat becomes C:\data\a.dat on Windows.
QString RunFileDialog(QFileDialog& dialog) {
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList files = dialog.selectedFiles();
  return files.isEmpty() ? QString() : QDir::toNativeSeparators(files.first());
}

// The file layer's messages are German bytes that the journal and the
// headless report keep as they are; only the box shows them translated.
QString TranslatedMessage(const std::string& text) {
  const QString german = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  static const QString ioError = QStringLiteral("E/A-Fehler ");
  // Only the fixed prefix is translated and the rest passes through as %1, so "E/A-Fehler 5"
  // becomes the translated pattern with 5 filled in.
  if (german.startsWith(ioError)) {
    const QString code = german.mid(ioError.size());
    return QCoreApplication::translate("MessageBox", "E/A-Fehler %1").arg(code);
  }
  if (german == QStringLiteral("Ungültige numerische Eingabe"))
    return QCoreApplication::translate("MessageBox", "Ungültige numerische Eingabe");
  // Any other message stays German and untranslated.
  return german;
}

}  // namespace

std::unique_ptr<QFileDialog> MakeOpenDialog(QWidget* parent) {
  auto dialog = MakeFileDialog(parent);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setWindowTitle(QCoreApplication::translate("FileDialog", "Öffnen"));
  // A name that does not exist yet is accepted: it loads the defaults.
  dialog->setFileMode(QFileDialog::AnyFile);
  return dialog;
}

std::unique_ptr<QFileDialog> MakeSaveDialog(QWidget* parent) {
  auto dialog = MakeFileDialog(parent);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setWindowTitle(QCoreApplication::translate("FileDialog", "Speichern unter"));
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
  dialog->setDefaultSuffix(QStringLiteral("dat"));
  return dialog;
}

std::unique_ptr<QFileDialog> MakeBackupWriteDialog(QWidget* parent, const QString& suggested) {
  auto dialog = MakeBackupDialog(parent);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setWindowTitle(QCoreApplication::translate("FileDialog", "Sicherung speichern"));
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setDefaultSuffix(QStringLiteral("backup"));
  // Preselects the suggested name, so accepting without typing returns it in the current
  // directory.
  dialog->selectFile(suggested);
  return dialog;
}

std::unique_ptr<QFileDialog> MakeBackupReadDialog(QWidget* parent) {
  auto dialog = MakeBackupDialog(parent);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setWindowTitle(QCoreApplication::translate("FileDialog", "Sicherung einspielen"));
  // Unlike the open dialog, only a file that already exists can be chosen, because a restore must
  // read it.
  dialog->setFileMode(QFileDialog::ExistingFile);
  return dialog;
}

void ShowInfoBox(QWidget* parent, const QString& text) {
  if (InfoBoxSlot()) {
    InfoBoxSlot()(parent, text);
    return;
  }
  QMessageBox::information(parent, QCoreApplication::translate("MessageBox", "Quibrano"), text, QMessageBox::Ok);
}

QString AskBackupToWrite(QWidget* parent, const QString& suggested) {
  if (BackupWriteSlot()) return BackupWriteSlot()(parent, suggested);
  auto dialog = MakeBackupWriteDialog(parent, suggested);
  return RunFileDialog(*dialog);
}

QString AskBackupToRead(QWidget* parent) {
  if (BackupReadSlot()) return BackupReadSlot()(parent);
  auto dialog = MakeBackupReadDialog(parent);
  return RunFileDialog(*dialog);
}

void ShowErrorBox(QWidget* parent, const std::string& text) {
  // The full stop is added after translation and before the slot check, so a replacement receives
  // exactly the text the real box would show.
  const QString full = TranslatedMessage(text) + QLatin1Char('.');
  if (ErrorBoxSlot()) {
    ErrorBoxSlot()(parent, full);
    return;
  }
  QMessageBox::critical(parent, QCoreApplication::translate("MessageBox", "Quibrano"), full, QMessageBox::Ok);
}

QString AskOpenFileName(QWidget* parent) {
  if (OpenDialogSlot()) return OpenDialogSlot()(parent);
  auto dialog = MakeOpenDialog(parent);
  return RunFileDialog(*dialog);
}

QString AskSaveFileName(QWidget* parent) {
  if (SaveDialogSlot()) return SaveDialogSlot()(parent);
  auto dialog = MakeSaveDialog(parent);
  return RunFileDialog(*dialog);
}

// Moving an empty function in brings back the real dialog, because every caller tests the slot
// before calling it.
void SetErrorBox(ErrorBoxFunction f) { ErrorBoxSlot() = std::move(f); }
void SetOpenDialog(FileDialogFunction f) { OpenDialogSlot() = std::move(f); }
void SetSaveDialog(FileDialogFunction f) { SaveDialogSlot() = std::move(f); }
void SetInfoBox(InfoBoxFunction f) { InfoBoxSlot() = std::move(f); }
void SetBackupWriteDialog(BackupWriteFunction f) { BackupWriteSlot() = std::move(f); }
void SetBackupReadDialog(FileDialogFunction f) { BackupReadSlot() = std::move(f); }

}  // namespace quibrano

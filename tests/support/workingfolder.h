// A fresh folder a test runs the controller in: entered on construction,
// with COM1..COM9 pointed at a device that is not there, so nothing reaches
// a real port; left, and the ports forgotten, when it goes.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <string>

namespace quibrano::testsupport {

class WorkingFolder {
 public:
  WorkingFolder();
  ~WorkingFolder();
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

  // False when the folder could not be made or entered.
  bool ok() const { return entered_; }
  QString path() const { return dir_.path(); }
  // A file in the folder.
  QString File(const QString& name) const { return dir_.filePath(name); }
  std::string File(const char* name) const { return File(QString::fromLatin1(name)).toStdString(); }

 private:
  QTemporaryDir dir_;
  QString oldDir_;
  bool entered_ = false;
};

}  // namespace quibrano::testsupport

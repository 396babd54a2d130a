// Permission tests run as root; what the program's user may not do is
// tried as nobody, in a child, so the test process keeps its rights.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

namespace quibrano::testsupport {

inline constexpr unsigned kNobody = 65534;  // user and group

// Runs body in a forked child as nobody; its result, or 100 when the child
// could not become nobody, 101/102 when it could not be waited for or did
// not end normally.
int RunAsNobody(const std::function<int()>& body);

// For QProcess::setChildProcessModifier: the started program runs as
// nobody (exit status 125 when it cannot become nobody).
void BecomeNobody();

// A copy of a program that nobody may run. The build folder may lie inside
// a folder only its owner may enter (a clone in `mktemp -d`, mode 0700), so
// nobody cannot reach the program where it was built. The copy lies in a
// folder of its own in the system's temporary folder, open to everyone, and
// goes with this object.
// companions are programs it starts from its own folder, copied beside it.
class NobodysCopy {
 public:
  explicit NobodysCopy(const QString& program, const QStringList& companions = {});
  bool ok() const { return !path_.isEmpty(); }
  const QString& Path() const { return path_; }

 private:
  QTemporaryDir dir_;
  QString path_;
};

}  // namespace quibrano::testsupport

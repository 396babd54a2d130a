#include "nobody.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

namespace quibrano::testsupport {
namespace {

bool Drop() { return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0; }

}  // namespace

int RunAsNobody(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!Drop()) _exit(100);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return 101;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 102;
}

void BecomeNobody() {
  if (!Drop()) _exit(125);
}

NobodysCopy::NobodysCopy(const QString& program, const QStringList& companions) {
  constexpr QFile::Permissions kEveryoneRuns = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
  if (!dir_.isValid() || !QFile::setPermissions(dir_.path(), kEveryoneRuns)) return;
  for (const QString& companion : companions) {
    const QString copy = dir_.filePath(QFileInfo(companion).fileName());
    if (!QFile::copy(companion, copy) || !QFile::setPermissions(copy, kEveryoneRuns)) return;
  }
  const QString copy = dir_.filePath(QFileInfo(program).fileName());
  if (!QFile::copy(program, copy) || !QFile::setPermissions(copy, kEveryoneRuns)) return;
  path_ = copy;
}

}  // namespace quibrano::testsupport

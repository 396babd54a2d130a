// The Debian package as `make package` makes it (CPack on this build): it
// holds the installation, its Depends are exactly the packages of the
// libraries the programs link, each once, and dpkg installs it on this
// machine, whose runtime libraries are there, and removes it again. The
// install goes into a scratch root that knows this machine's records of
// the depended packages, so the machine itself is never touched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "filebytes.h"
#include "installedpaths.h"

namespace quibrano {
namespace {

using testsupport::ReadAll;
using testsupport::WriteAll;

const QString kBuild = QStringLiteral(QUIBRANO_BINARY_DIR);

struct Finished {
  int exitCode = -1;
  QByteArray out;  // standard output
  QByteArray err;
};

Finished RunTool(const QString& program, const QStringList& arguments, int ms = 120000) {
  QProcess p;
  p.start(program, arguments);
  Finished r;
  if (!p.waitForFinished(ms)) {
    p.kill();
    p.waitForFinished();
    ADD_FAILURE() << program.toStdString() << " did not end";
    return r;
  }
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = p.readAllStandardOutput();
  r.err = p.readAllStandardError();
  return r;
}

std::string Text(const Finished& r) { return (r.out + r.err).toStdString(); }

// Depends as a list of package names, in order, versions dropped.
std::vector<std::string> DependedNames(const QByteArray& depends) {
  std::vector<std::string> names;
  for (const QByteArray& entry : depends.trimmed().split(',')) {
    const QByteArray name = entry.trimmed().split(' ').first().split('(').first();
    names.push_back(name.toStdString());
  }
  return names;
}

// The records of a dpkg status file, each starting "Package: ".
QList<QByteArray> Records(const QByteArray& status) {
  QList<QByteArray> records;
  for (qsizetype at = 0; at < status.size();) {
    qsizetype end = status.indexOf("\n\n", at);
    if (end < 0) end = status.size();
    const QByteArray record = status.mid(at, end - at).trimmed();
    if (record.startsWith("Package: ")) records << record;
    at = end + 2;
  }
  return records;
}

// The package that owns an installed file. The file list knows a path as
// its package installed it, which may be the other side of the /lib ->
// /usr/lib link from the path the loader reports.
std::string OwnerOf(const QString& path) {
  QStringList candidates{path};
  if (path.startsWith(QStringLiteral("/usr/lib/")))
    candidates << path.mid(4);
  else if (path.startsWith(QStringLiteral("/lib/")))
    candidates << QStringLiteral("/usr") + path;
  candidates << QFileInfo(path).canonicalFilePath();
  for (const QString& candidate : candidates) {
    const Finished owner = RunTool(QStringLiteral("dpkg-query"), {QStringLiteral("-S"), candidate});
    if (owner.exitCode == 0) {
      const QByteArray line = owner.out.split('\n').first();
      return line.left(line.indexOf(':')).toStdString();  // "libqt6core6:amd64: /usr/lib/..."
    }
  }
  return {};
}

// What a library's package asks dpkg-shlibdeps to depend on for soname
// ("libQt6WebSockets.so.6"): the first line of its symbols file for that
// library names the package and may name more (Qt adds its ABI package,
// "qt6-websockets-abi (= 6.4.2)"). Without such a line, the package alone.
std::vector<std::string> SymbolsDepends(const std::string& package, const QString& soname) {
  const Finished path = RunTool(QStringLiteral("dpkg-query"),
                                {QStringLiteral("--control-path"), QString::fromStdString(package), QStringLiteral("symbols")});
  if (path.exitCode != 0) return {package};
  const QByteArray name = soname.toUtf8() + ' ';
  for (const QByteArray& line : ReadAll(QString::fromUtf8(path.out.trimmed())).split('\n')) {
    if (!line.startsWith(name)) continue;
    return DependedNames(line.mid(name.size()).replace("#MINVER#", ""));
  }
  return {package};
}

class PackageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new QTemporaryDir;
    ASSERT_TRUE(tmp_->isValid());
    const QString out = tmp_->filePath(QStringLiteral("out"));
    const Finished made = RunTool(QStringLiteral(QUIBRANO_CPACK_COMMAND),
                              {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                               kBuild + QStringLiteral("/CPackConfig.cmake"), QStringLiteral("-B"), out},
                              900000);
    const QFileInfoList debs = QDir(out).entryInfoList({QStringLiteral("quibrano_*.deb")}, QDir::Files);
    if (made.exitCode != 0 || debs.size() != 1) {
      ADD_FAILURE() << "cpack: " << Text(made);
      return;
    }
    deb_ = debs.first().filePath();
    contents_ = tmp_->filePath(QStringLiteral("contents"));
    const Finished unpacked = RunTool(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb_, contents_});
    if (unpacked.exitCode != 0) ADD_FAILURE() << Text(unpacked);
  }
  static void TearDownTestSuite() {
    delete tmp_;
    tmp_ = nullptr;
  }
  void SetUp() override { ASSERT_FALSE(deb_.isEmpty()) << "no package was built"; }

  static QByteArray Field(const char* name) {
    const Finished f = RunTool(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb_, QString::fromLatin1(name)});
    EXPECT_EQ(f.exitCode, 0) << Text(f);
    return f.out.trimmed();
  }

  static QTemporaryDir* tmp_;
  static QString deb_;
  static QString contents_;
};

QTemporaryDir* PackageTest::tmp_ = nullptr;
QString PackageTest::deb_;
QString PackageTest::contents_;

TEST_F(PackageTest, HoldsTheInstallationOwnedByRoot) {
  const Finished list = RunTool(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb_});
  ASSERT_EQ(list.exitCode, 0) << Text(list);
  for (const char* path : kInstalled) {
    EXPECT_TRUE(list.out.contains(" ./usr/" + QByteArray(path) + "\n")) << path;
  }
  for (const QByteArray& line : list.out.split('\n')) {
    if (!line.isEmpty()) {
      EXPECT_TRUE(line.contains(" root/root ")) << line.toStdString();
    }
  }
}

// Every library a packaged program names (NEEDED) belongs to a package in
// Depends (with what that package's symbols file adds), and nothing else is
// there: no library no program links, no package twice.
TEST_F(PackageTest, DependsAreExactlyThePackagesOfTheLinkedLibraries) {
  std::map<std::string, std::string> linked;  // package -> a library that brings it, for messages
  std::map<QString, std::string> owners;      // library path -> package
  int programs = 0;
  for (QDirIterator it(contents_ + QStringLiteral("/usr"), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
    const QString file = it.next();
    if (!ReadAll(file).startsWith("\x7f" "ELF")) continue;
    ++programs;
    const Finished dynamic = RunTool(QStringLiteral("readelf"), {QStringLiteral("-d"), file});
    ASSERT_EQ(dynamic.exitCode, 0) << Text(dynamic);
    const Finished loader = RunTool(QStringLiteral("ldd"), {file});
    ASSERT_EQ(loader.exitCode, 0) << Text(loader);
    static const QRegularExpression needed(QStringLiteral(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])"));
    for (auto m = needed.globalMatch(QString::fromUtf8(dynamic.out)); m.hasNext();) {
      const QString soname = m.next().captured(1);
      const QRegularExpression resolved(QStringLiteral(R"(^\s*%1 => (\S+))").arg(QRegularExpression::escape(soname)),
                                        QRegularExpression::MultilineOption);
      const QRegularExpressionMatch where = resolved.match(QString::fromUtf8(loader.out));
      ASSERT_TRUE(where.hasMatch()) << soname.toStdString() << " not resolved for " << file.toStdString();
      auto known = owners.find(where.captured(1));
      if (known == owners.end()) known = owners.emplace(where.captured(1), OwnerOf(where.captured(1))).first;
      const std::string& owner = known->second;
      ASSERT_FALSE(owner.empty()) << where.captured(1).toStdString() << " belongs to no package";
      linked.emplace(owner, soname.toStdString());
    }
  }
  EXPECT_EQ(programs, 4) << "the controller, its window program, the board simulator and the remote client";

  const std::vector<std::string> names = DependedNames(Field("Depends"));
  const std::set<std::string> depended(names.begin(), names.end());
  EXPECT_EQ(depended.size(), names.size()) << "a package named twice: " << Field("Depends").toStdString();
  std::set<std::string> expected;
  std::string why;
  for (const auto& [package, library] : linked) {
    for (const std::string& name : SymbolsDepends(package, QString::fromStdString(library))) expected.insert(name);
    why += " " + package + " (" + library + ")";
  }
  EXPECT_EQ(depended, expected) << "Depends: " << Field("Depends").toStdString() << "\nlinked:" << why;
}

// dpkg -i with this machine's package list: every dependency must be
// satisfied by what is installed here, the programs run, and dpkg -r takes
// every file away again.
TEST_F(PackageTest, InstallsRunsAndRemovesWithDpkg) {
  const QString root = tmp_->filePath(QStringLiteral("root"));
  const QString admin = root + QStringLiteral("/var/lib/dpkg");
  for (const char* sub : {"info", "updates", "triggers"}) ASSERT_TRUE(QDir().mkpath(admin + QLatin1Char('/') + QLatin1String(sub)));
  // The machine's records of the packages Depends names, as they are
  // installed here (or not): no trigger interest of the machine's packages
  // comes along, so nothing of the machine's own runs.
  const std::vector<std::string> names = DependedNames(Field("Depends"));
  QByteArray status;
  for (const QByteArray& record : Records(ReadAll(QStringLiteral("/var/lib/dpkg/status")))) {
    const QList<QByteArray> lines = record.split('\n');
    const std::string package = lines.first().mid(9).toStdString();  // "Package: name"
    if (std::find(names.begin(), names.end(), package) == names.end()) continue;
    status += record + "\n\n";
    // An empty file list, as for a package that installed no file here.
    QString list = QString::fromStdString(package);
    if (lines.contains("Multi-Arch: same")) {
      for (const QByteArray& line : lines)
        if (line.startsWith("Architecture: ")) list += QLatin1Char(':') + QString::fromUtf8(line.mid(14));
    }
    ASSERT_TRUE(WriteAll(admin + QStringLiteral("/info/") + list + QStringLiteral(".list"), {}));
  }
  ASSERT_TRUE(WriteAll(admin + QStringLiteral("/status"), status));
  ASSERT_TRUE(WriteAll(admin + QStringLiteral("/available"), {}));

  QStringList dpkg{QStringLiteral("--root=") + root, QStringLiteral("--log=/dev/null")};
  if (geteuid() != 0) dpkg << QStringLiteral("--force-not-root");
  const Finished installed = RunTool(QStringLiteral("dpkg"), dpkg + QStringList{QStringLiteral("-i"), deb_});
  ASSERT_EQ(installed.exitCode, 0) << Text(installed);
  const Finished state = RunTool(QStringLiteral("dpkg-query"), {QStringLiteral("--admindir=") + admin, QStringLiteral("-W"),
                                                            QStringLiteral("-f=${Status}"), QStringLiteral("quibrano")});
  EXPECT_EQ(state.out, "install ok installed") << Text(state);

  for (const char* program : {"quibrano", "quibrano-boardsim", "quibrano-remote"}) {
    const Finished version =
        RunTool(root + QStringLiteral("/usr/bin/") + QLatin1String(program), {QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0) << program << ": " << Text(version);
    EXPECT_TRUE(version.out.contains(QUIBRANO_TEST_VERSION)) << program << ": " << Text(version);
  }

  const Finished removed = RunTool(QStringLiteral("dpkg"), dpkg + QStringList{QStringLiteral("-r"), QStringLiteral("quibrano")});
  ASSERT_EQ(removed.exitCode, 0) << Text(removed);
  for (const char* path : kInstalled) {
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/usr/") + QLatin1String(path))) << path << " left behind";
  }
}

TEST_F(PackageTest, LintianFindsNoError) {
  const QString lintian = QStandardPaths::findExecutable(QStringLiteral("lintian"));
  if (lintian.isEmpty()) GTEST_SKIP() << "lintian is not installed";
  const Finished r = RunTool(lintian, {QStringLiteral("--fail-on"), QStringLiteral("error"), deb_});
  EXPECT_EQ(r.exitCode, 0) << Text(r);
}

}  // namespace
}  // namespace quibrano

// What an installation holds: `cmake --install` of this build puts the
// programs, the launcher, the service unit and the manual pages in place;
// the unit passes systemd's own check, the manual pages pass groff's and name
// every option the programs' --help lists. The Debian package has its own
// test (test_package).
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <string>

#include "filebytes.h"
#include "installedpaths.h"

namespace quibrano {
namespace {

using testsupport::ReadAll;

const QString kSource = QStringLiteral(QUIBRANO_SOURCE_DIR);
const QString kBuild = QStringLiteral(QUIBRANO_BINARY_DIR);

struct Finished {
  int exitCode = -1;
  QByteArray out;  // standard output and error together
};

Finished RunCommand(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
               const QString& folder = QString()) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  if (!folder.isEmpty()) p.setWorkingDirectory(folder);
  p.start(program, arguments);
  Finished r;
  if (!p.waitForFinished(240000)) {
    p.kill();
    p.waitForFinished();
    ADD_FAILURE() << program.toStdString() << " did not end";
    return r;
  }
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = p.readAll();
  return r;
}

class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new QTemporaryDir;
    ASSERT_TRUE(tmp_->isValid());
    prefix_ = tmp_->filePath(QStringLiteral("prefix"));
    const Finished r = RunCommand(QStringLiteral(QUIBRANO_CMAKE_COMMAND),
                             {QStringLiteral("--install"), kBuild, QStringLiteral("--prefix"), prefix_});
    installed_ = r.exitCode == 0;
    if (!installed_) ADD_FAILURE() << r.out.toStdString();
  }
  static void TearDownTestSuite() {
    delete tmp_;
    tmp_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(installed_); }

  static QTemporaryDir* tmp_;
  static QString prefix_;
  static bool installed_;
};

QTemporaryDir* InstallTest::tmp_ = nullptr;
QString InstallTest::prefix_;
bool InstallTest::installed_ = false;

TEST_F(InstallTest, PutsEveryFileInPlace) {
  for (const char* path : kInstalled) {
    EXPECT_TRUE(QFileInfo(prefix_ + QLatin1Char('/') + QLatin1String(path)).isFile()) << path;
  }
  EXPECT_TRUE(QFileInfo(prefix_ + QStringLiteral("/bin/quibrano-start")).isExecutable());
}

// The units as installed, checked by systemd itself: their syntax, that the
// command they start exists and is executable, and that the manual pages
// their documentation lines name are found. The template is checked as
// systemd instantiates it.
class ServiceUnitTest : public InstallTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ServiceUnitTest, PassesSystemdsCheck) {
  const QString unit = prefix_ + QStringLiteral("/lib/systemd/user/") + QLatin1String(GetParam());
  const QByteArray text = ReadAll(unit);
  const QByteArray execStart = "ExecStart=" + QFile::encodeName(prefix_) + "/bin/quibrano-start --headless\n";
  QList<QByteArray> lines{execStart, QByteArray("Restart=on-failure\n"), QByteArray("RestartPreventExitStatus=3\n"),
                          QByteArray("KillSignal=SIGTERM\n"), QByteArray("WantedBy=default.target\n")};
  // The launcher makes the instance's folder from this.
  if (QByteArray(GetParam()).contains('@')) lines << QByteArray("Environment=QUIBRANO_INSTANCE=%i\n");
  for (const QByteArray& line : lines) {
    EXPECT_TRUE(text.contains(line)) << line.toStdString() << " missing in\n" << text.toStdString();
  }
  // Stopping must stay within the default time-out, not lengthen it.
  EXPECT_FALSE(text.contains("TimeoutStopSec")) << text.toStdString();

  const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
  if (analyze.isEmpty()) GTEST_SKIP() << "systemd-analyze is not installed; the unit's syntax is unchecked";
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // A user manager of our own, without a session: it needs a runtime folder.
  const QString runtime = tmp_->filePath(QStringLiteral("runtime"));
  ASSERT_TRUE(QDir().mkpath(runtime));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  env.insert(QStringLiteral("MANPATH"), prefix_ + QStringLiteral("/share/man"));
  const Finished r = RunCommand(analyze, {QStringLiteral("--user"), QStringLiteral("verify"), unit}, env);
  EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
  EXPECT_EQ(r.out, QByteArray()) << "systemd-analyze complained";
}

INSTANTIATE_TEST_SUITE_P(Units, ServiceUnitTest, ::testing::Values("quibrano.service", "quibrano@.service"),
                         [](const auto& info) {
                           return std::string(QByteArray(info.param).contains('@') ? "Template" : "Single");
                         });

struct PageCase {
  const char* page;
  const char* program;  // its --help lists the options the page must name;
                        // nullptr: the page is a link to another
};

class ManPageTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(ManPageTest, FormatsCleanlyAndNamesEveryOption) {
  const PageCase& c = GetParam();
  const QString manRoot = kSource + QStringLiteral("/data/man");
  const QString page = QStringLiteral("man1/%1.1").arg(QLatin1String(c.page));
  const QString groff = QStandardPaths::findExecutable(QStringLiteral("groff"));
  if (groff.isEmpty()) GTEST_SKIP() << "groff is not installed";
  // -ww: every warning; -z: no output but the warnings; -Tutf8: the
  // terminal's line length, as man formats for a reader, where a line that
  // cannot be broken shows. Run in the manual root, where a page's
  // ".so man1/..." is found as man finds it.
  const Finished formatted = RunCommand(groff, {QStringLiteral("-t"), QStringLiteral("-man"), QStringLiteral("-Tutf8"),
                                           QStringLiteral("-ww"), QStringLiteral("-z"), page},
                                   QProcessEnvironment::systemEnvironment(), manRoot);
  EXPECT_EQ(formatted.exitCode, 0) << formatted.out.toStdString();
  EXPECT_EQ(formatted.out, QByteArray()) << "groff warned";

  if (c.program == nullptr) return;
  const Finished help = RunCommand(kBuild + QLatin1Char('/') + QLatin1String(c.program), {QStringLiteral("--help")});
  ASSERT_EQ(help.exitCode, 0) << help.out.toStdString();
  const QString text = QString::fromUtf8(ReadAll(manRoot + QLatin1Char('/') + page)).replace(
      QStringLiteral("\\-"), QStringLiteral("-"));
  const QRegularExpression option(QStringLiteral("--[a-z][a-z-]*"));
  int named = 0;
  for (auto it = option.globalMatch(QString::fromUtf8(help.out)); it.hasNext();) {
    const QString name = it.next().captured();
    EXPECT_TRUE(text.contains(name)) << name.toStdString() << " is not in " << page.toStdString();
    ++named;
  }
  EXPECT_GT(named, 0) << "no option found in --help:\n" << help.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Pages, ManPageTest,
                         ::testing::Values(PageCase{"quibrano", "quibrano"},
                                           PageCase{"quibrano-start", nullptr},
                                           PageCase{"quibrano-boardsim", "quibrano-boardsim"},
                                           PageCase{"quibrano-remote", "quibrano-remote"}),
                         [](const auto& info) {
                           std::string name = info.param.page;
                           for (char& ch : name) ch = ch == '-' ? '_' : ch;
                           return name;
                         });

}  // namespace
}  // namespace quibrano

// The launcher that `make run` and an installed system use: which folder it
// picks, the starter relf.ini and quibrano.conf it puts there, where the
// program then runs, and what it says when it cannot do its job.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <map>
#include <string>

#include "extensionsettings.h"

namespace quibrano {
namespace {

// Both scripts are run straight from the source tree named by QUIBRANO_SOURCE_DIR, so these tests
// check the scripts' current text, and the tests that need a different layout copy them elsewhere.
const QString kLauncher = QStringLiteral(QUIBRANO_SOURCE_DIR "/scripts/quibrano-launch.sh");
const QString kRunScript = QStringLiteral(QUIBRANO_SOURCE_DIR "/scripts/run.sh");

// The exact bytes the launcher must write as a starter relf.ini, compared byte for byte: the CRLF
// line ends and the spaces around the first five REL lines count, so any change to the script's
// template must be made here too.
const QByteArray kStarter =
    "quibrano.dat\r\n"
    "\r\n"
    "26535\r\n"
    " REL 1 \r\n"
    " REL 2 \r\n"
    " REL 3 \r\n"
    " REL 4 \r\n"
    " REL 5 \r\n"
    "REL 6\r\n"
    "K1\r\n"
    "K2\r\n"
    "0\r\n";

// exitCode keeps -1 when the run timed out or did not end with a normal exit, so a crash or a hang
// can never compare equal to 0.
struct Outcome {
  int exitCode = -1;
  QString out;
  QString err;
};

// Gives a marker instead of an empty array when the file cannot be opened, so a missing file never
// passes where the tests expect an empty one.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Returns false on an open failure or a short write; with executable set, setPermissions replaces
// all bits with owner read, write and execute only.
bool WriteFile(const QString& path, const QByteArray& bytes, bool executable = false) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return false;
  f.close();
  if (executable) {
    return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  return true;
}

// Every run has its own HOME, so no test can touch the real user's folder.
class LauncherTest : public ::testing::Test {
 protected:
  // Each test starts with a fresh HOME under the temporary folder and with the three variables
  // that steer the folder choice removed, so nothing in the caller's environment picks the folder;
  // the tests then insert only what they need. The fake program prints its working folder and then
  // one "arg:" line per argument, which is what the output comparisons read.
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    home_ = tmp_.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home_));
    fake_ = tmp_.filePath(QStringLiteral("fake-program"));
    // Reports where it runs and what it was given.
    ASSERT_TRUE(WriteFile(fake_, "#!/bin/sh\npwd\nfor a in \"$@\"; do echo \"arg:$a\"; done\n", true));
    env_ = QProcessEnvironment::systemEnvironment();
    env_.remove(QStringLiteral("QUIBRANO_HOME"));
    env_.remove(QStringLiteral("XDG_DATA_HOME"));
    env_.remove(QStringLiteral("QUIBRANO_INSTANCE"));
    env_.insert(QStringLiteral("HOME"), home_);
  }

  // Runs the script through bash with its own copy of env_, so changes a test makes to env_ after
  // this call do not reach a run already started. On the 20 second timeout the process is killed
  // and reaped, a failure is recorded, and the default Outcome with exitCode -1 is returned.
  Outcome Start(const QString& script, const QStringList& args, const QString& cwd = QString()) {
    QProcess p;
    p.setProcessEnvironment(env_);
    if (!cwd.isEmpty()) p.setWorkingDirectory(cwd);
    p.start(QStringLiteral("bash"), QStringList{script} + args);
    Outcome r;
    if (!p.waitForFinished(20000)) {
      p.kill();
      p.waitForFinished();
      ADD_FAILURE() << "launcher did not finish";
      return r;
    }
    // Output is read only after the process has finished, so both streams hold everything it
    // wrote.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
  }

  Outcome Launch(const QStringList& args, const QString& cwd = QString()) {
    return Start(kLauncher, args, cwd);
  }

  QTemporaryDir tmp_;
  QString home_;
  QString fake_;
  QProcessEnvironment env_;
};

TEST_F(LauncherTest, FirstStartMakesTheFolderAndTheStarterSettings) {
  // A folder nested under parents that do not exist yet, so the launcher has to make the whole
  // path.
  const QString folder = tmp_.filePath(QStringLiteral("not/yet/there"));
  env_.insert(QStringLiteral("QUIBRANO_HOME"), folder);
  const Outcome r = Launch({fake_, QStringLiteral("-x"), QStringLiteral("two words")});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  // canonicalPath is taken after the launch because it is empty for a folder that does not exist;
  // pwd in the fake program may print a resolved path, and comparing the canonical form keeps a
  // symlinked temporary folder from failing the test.
  EXPECT_EQ(r.out, QDir(folder).canonicalPath() + QStringLiteral("\narg:-x\narg:two words\n"));
  EXPECT_EQ(ReadAll(folder + QStringLiteral("/relf.ini")), kStarter);
  // It will hold the password: owner only, as the program keeps it.
  const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                   QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
  const QFile::Permissions perms = QFileInfo(folder + QStringLiteral("/relf.ini")).permissions();
  // No group or other bit may be set at all, whatever umask the test runs under.
  EXPECT_EQ(perms & others, QFile::Permissions());
  EXPECT_TRUE(perms.testFlag(QFile::ReadOwner) && perms.testFlag(QFile::WriteOwner));
  // The extension settings may come to hold the broker's password.
  EXPECT_EQ(QFileInfo(folder + QStringLiteral("/quibrano.conf")).permissions() & others,
            QFile::Permissions());
  // No half-written leftovers beside them.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
            (QStringList{QStringLiteral("quibrano.conf"), QStringLiteral("relf.ini")}));
}

// The starter quibrano.conf names every key with its default, each commented
// out, so the program behaves exactly as without the file.
TEST_F(LauncherTest, StarterExtensionSettingsNameEveryKeyAndChangeNothing) {
  const QString folder = tmp_.filePath(QStringLiteral("w"));
  env_.insert(QStringLiteral("QUIBRANO_HOME"), folder);
  ASSERT_EQ(Launch({fake_}).exitCode, 0);
  // The expected values come from a default-built ExtensionSettings, turned into text the way the
  // file must show them: numbers through to_string, booleans as "true" or "false".
  const ExtensionSettings d;
  const std::map<std::string, std::string> expected = {
      {"remote/listen", d.remoteListen},
      {"journal/file", d.journalFile},
      {"journal/max_kib", std::to_string(d.journalMaxKib)},
      {"link/device", d.linkDevice},
      {"timers/catch_up_at_start", d.catchUpAtStart ? "true" : "false"},
      {"relays/restore", d.restoreRelays ? "true" : "false"},
      {"ui/language", d.uiLanguage},
      {"mqtt/host", d.mqtt.host},
      {"mqtt/port", std::to_string(d.mqtt.port)},
      {"mqtt/user", d.mqtt.user},
      {"mqtt/password", d.mqtt.password},
      {"mqtt/cafile", d.mqtt.cafile},
      {"mqtt/base", d.mqtt.base},
      {"mqtt/discovery", d.mqtt.discovery},
      {"web/port", std::to_string(d.web.port)},
      {"web/listen", d.web.listen},
      {"web/cert", d.web.cert},
      {"web/key", d.web.key},
      {"web/token_file", d.web.tokenFile},
      {"web/viewer_password", d.web.viewerPassword},
  };
  // Every non-empty line must be a [section] header or start with ';', since one live line could
  // change the program's behaviour. A commented line counts as a key only if it has '=' and no
  // space before it: ";listen=x" under "[web]" gives key "web/listen" with value "x". The last
  // piece after the final newline is empty and skipped.
  std::map<std::string, std::string> found;
  std::string section;
  int lineNumber = 0;
  for (const QByteArray& raw : ReadAll(folder + QStringLiteral("/quibrano.conf")).split('\n')) {
    ++lineNumber;
    const std::string line = raw.toStdString();
    SCOPED_TRACE("line " + std::to_string(lineNumber) + ": " + line);
    // quibrano.conf uses bare LF line ends, unlike relf.ini.
    EXPECT_EQ(line.find('\r'), std::string::npos);
    if (line.empty()) continue;
    if (line.front() == '[') {
      ASSERT_EQ(line.back(), ']');
      section = line.substr(1, line.size() - 2);
      continue;
    }
    ASSERT_EQ(line.front(), ';') << "a live setting";
    const auto eq = line.find('=');
    // find(' ') gives npos when the line has no space, and npos is larger than any eq, so such a
    // line is kept; a sentence with a space before its '=' is skipped as prose.
    if (eq == std::string::npos || line.find(' ') < eq) continue;  // prose
    const std::string key = section + "/" + line.substr(1, eq - 1);
    EXPECT_TRUE(found.emplace(key, line.substr(eq + 1)).second) << "twice: " << key;
  }
  // Map equality also fails on a key that is missing or not expected, not only on a wrong value.
  EXPECT_EQ(found, expected);
}

// An instance of the template unit: its own folder inside the usual one,
// and a starter quibrano.conf that the program reads without a warning,
// with the instance's own MQTT base live and the keys every instance must
// set named at the top. A name that is no folder name starts nothing.
TEST_F(LauncherTest, AnInstanceGetsItsOwnFolderAndMqttBase) {
  struct Case {
    const char* quibranoHome;  // nullptr: unset
    const char* expected;      // relative to the temporary folder
  };
  env_.insert(QStringLiteral("QUIBRANO_INSTANCE"), QStringLiteral("green-house_2"));
  // The unset case must come first: env_ is not reset between the two cases, so once QUIBRANO_HOME
  // is set it stays set.
  for (const Case& c : {Case{nullptr, "home/.local/share/quibrano/green-house_2"},
                        Case{"boards", "boards/green-house_2"}}) {
    SCOPED_TRACE(c.expected);
    if (c.quibranoHome != nullptr) env_.insert(QStringLiteral("QUIBRANO_HOME"), tmp_.filePath(QLatin1String(c.quibranoHome)));
    const Outcome r = Launch({fake_, QStringLiteral("--headless")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString folder = tmp_.filePath(QLatin1String(c.expected));
    EXPECT_EQ(r.out, QDir(folder).canonicalPath() + QStringLiteral("\narg:--headless\n"));
    EXPECT_EQ(ReadAll(folder + QStringLiteral("/relf.ini")), kStarter);

    const std::string conf = (folder + QStringLiteral("/quibrano.conf")).toStdString();
    const ExtensionSettingsRead read = ReadExtensionSettings(conf);
    // gtest evaluates the streamed message only when the check fails, and then warnings is
    // non-empty, so front() has an element.
    EXPECT_TRUE(read.warnings.empty()) << read.warnings.front();
    ExtensionSettings want;
    // The instance's base joins "quibrano", this machine's host name and the instance name; the
    // link device and the MQTT host must stay at their defaults.
    want.mqtt.base = "quibrano/" + QSysInfo::machineHostName().toStdString() + "/green-house_2";
    EXPECT_EQ(read.settings.mqtt.base, want.mqtt.base);
    EXPECT_EQ(read.settings.linkDevice, want.linkDevice);
    EXPECT_EQ(read.settings.mqtt.host, want.mqtt.host) << "MQTT stays off until a broker is named";
    const QByteArray text = ReadAll(QString::fromStdString(conf));
    for (const char* must : {";   [link] device", ";   remote port", ";   [web] port", ";   [mqtt] base"})
      EXPECT_TRUE(text.contains(must)) << must;
  }

  // For each refused name QUIBRANO_HOME points at a folder that does not exist yet, so the last
  // check shows the launcher refused before creating anything.
  for (const char* bad : {"..", "a/b", "-x", "two words", "x\\x2d"}) {
    SCOPED_TRACE(bad);
    env_.insert(QStringLiteral("QUIBRANO_HOME"), tmp_.filePath(QStringLiteral("refused")));
    env_.insert(QStringLiteral("QUIBRANO_INSTANCE"), QLatin1String(bad));
    const Outcome r = Launch({fake_});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("not an instance name"))) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << "something ran: " << r.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(tmp_.filePath(QStringLiteral("refused"))));
  }
}

// Both files are kept byte for byte, including the conf without any of the starter's commented
// keys.
TEST_F(LauncherTest, ExistingSettingsAreLeftAlone) {
  const QString folder = tmp_.filePath(QStringLiteral("work"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QByteArray mine = "mine.dat\r\npw\r\n4711\r\nA\r\n";
  ASSERT_TRUE(WriteFile(folder + QStringLiteral("/relf.ini"), mine));
  const QByteArray conf = "[remote]\nlisten=127.0.0.1\n";
  ASSERT_TRUE(WriteFile(folder + QStringLiteral("/quibrano.conf"), conf));
  env_.insert(QStringLiteral("QUIBRANO_HOME"), folder);
  const Outcome r = Launch({fake_});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_EQ(ReadAll(folder + QStringLiteral("/relf.ini")), mine);
  EXPECT_EQ(ReadAll(folder + QStringLiteral("/quibrano.conf")), conf);
  // Nor is an empty one replaced: it is the user's.
  ASSERT_TRUE(WriteFile(folder + QStringLiteral("/relf.ini"), QByteArray()));
  ASSERT_EQ(Launch({fake_}).exitCode, 0);
  EXPECT_EQ(ReadAll(folder + QStringLiteral("/relf.ini")), QByteArray());
}

struct FolderCase {
  const char* name;
  const char* quibranoHome;  // relative to the temporary folder; nullptr: unset
  const char* xdgDataHome;
  const char* expected;  // relative to the temporary folder
};

class LauncherFolderTest : public LauncherTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(LauncherFolderTest, PicksTheWorkingFolder) {
  const FolderCase& c = GetParam();
  // nullptr leaves the variable as SetUp left it, removed; "" inserts it with an empty value,
  // which the EmptyCountsAsUnset case expects to be treated as unset; any other value becomes a
  // path under the temporary folder.
  auto set = [this](const char* name, const char* value) {
    if (value == nullptr) return;
    env_.insert(QLatin1String(name), *value == '\0' ? QString() : tmp_.filePath(QLatin1String(value)));
  };
  set("QUIBRANO_HOME", c.quibranoHome);
  set("XDG_DATA_HOME", c.xdgDataHome);
  const Outcome r = Launch({fake_});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  const QString expected = tmp_.filePath(QLatin1String(c.expected));
  EXPECT_EQ(r.out.trimmed(), QDir(expected).canonicalPath());
  EXPECT_TRUE(QFileInfo::exists(expected + QStringLiteral("/relf.ini")));
}

// The cases fix the order: QUIBRANO_HOME, then XDG_DATA_HOME with "quibrano" added, then HOME's
// .local/share/quibrano; the last argument names each case by its name field.
INSTANTIATE_TEST_SUITE_P(
    Environment, LauncherFolderTest,
    ::testing::Values(FolderCase{"OwnVariableFirst", "own", "xdg", "own"},
                      FolderCase{"DataHomeNext", nullptr, "xdg", "xdg/quibrano"},
                      FolderCase{"HomeLast", nullptr, nullptr, "home/.local/share/quibrano"},
                      FolderCase{"EmptyCountsAsUnset", "", "", "home/.local/share/quibrano"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LauncherTest, ARelativeProgramPathIsTakenFromWhereTheLauncherWasCalled) {
  env_.insert(QStringLiteral("QUIBRANO_HOME"), tmp_.filePath(QStringLiteral("w")));
  // The launcher is called from the temporary folder but the program runs in w, so the relative
  // path has to be resolved before the launcher changes folder.
  const Outcome r = Launch({QStringLiteral("./fake-program")}, tmp_.path());
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_EQ(r.out.trimmed(), QDir(tmp_.filePath(QStringLiteral("w"))).canonicalPath());
}

TEST_F(LauncherTest, WithoutAProgramItStartsTheOneBesideIt) {
  const QString bin = tmp_.filePath(QStringLiteral("bin"));
  ASSERT_TRUE(QDir().mkpath(bin));
  // The launcher's copy sits beside a file named quibrano, which it must start when it is given no
  // program path.
  ASSERT_TRUE(QFile::copy(kLauncher, bin + QStringLiteral("/quibrano-launch.sh")));
  ASSERT_TRUE(QFile::copy(fake_, bin + QStringLiteral("/quibrano")));
  env_.insert(QStringLiteral("QUIBRANO_HOME"), tmp_.filePath(QStringLiteral("w")));
  const Outcome r = Start(bin + QStringLiteral("/quibrano-launch.sh"), {});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_EQ(r.out.trimmed(), QDir(tmp_.filePath(QStringLiteral("w"))).canonicalPath());
  // An option first is the program's, as the service's `quibrano-start --headless`.
  const Outcome o = Start(bin + QStringLiteral("/quibrano-launch.sh"),
                          {QStringLiteral("--headless"), QStringLiteral("--workdir=x y")});
  ASSERT_EQ(o.exitCode, 0) << o.err.toStdString();
  EXPECT_EQ(o.out, QDir(tmp_.filePath(QStringLiteral("w"))).canonicalPath() +
                       QStringLiteral("\narg:--headless\narg:--workdir=x y\n"));
}

// --help and --version reach the program without a folder or files made for it.
TEST_F(LauncherTest, AskingAboutTheProgramMakesNothing) {
  const QString folder = tmp_.filePath(QStringLiteral("w"));
  env_.insert(QStringLiteral("QUIBRANO_HOME"), folder);
  for (const QString& option : {QStringLiteral("--help"), QStringLiteral("-v")}) {
    // The program must run in the caller's folder, here the temporary folder, and w must not be
    // made for either option.
    const Outcome r = Launch({fake_, QStringLiteral("--headless"), option}, tmp_.path());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QDir(tmp_.path()).canonicalPath() + QStringLiteral("\narg:--headless\narg:") + option +
                         QStringLiteral("\n"));
    EXPECT_FALSE(QFileInfo::exists(folder)) << option.toStdString();
  }
}

struct BadCase {
  const char* name;
  const char* program;  // relative to the temporary folder
  const char* homeFile; // a plain file where the folder should be
  const char* message;
};

class LauncherBadInputTest : public LauncherTest, public ::testing::WithParamInterface<BadCase> {};

// Each refusal says why, exits non-zero, starts nothing and leaves what is
// there as it was.
TEST_P(LauncherBadInputTest, RefusesWithAClearMessage) {
  const BadCase& c = GetParam();
  // A plain file without execute permission, used by the NotExecutable case.
  ASSERT_TRUE(WriteFile(tmp_.filePath(QStringLiteral("plain")), "not a program\n"));
  QString folder = tmp_.filePath(QStringLiteral("w"));
  if (c.homeFile != nullptr) {
    folder = tmp_.filePath(QLatin1String(c.homeFile));
    ASSERT_TRUE(WriteFile(folder, "keep\n"));
  }
  env_.insert(QStringLiteral("QUIBRANO_HOME"), folder);
  const Outcome r = Launch({tmp_.filePath(QLatin1String(c.program))});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_TRUE(r.err.contains(QLatin1String(c.message))) << r.err.toStdString();
  // The fake program always prints its working folder, which holds a '/', so any '/' on stdout
  // means it ran.
  EXPECT_FALSE(r.out.contains(QStringLiteral("/"))) << "something ran: " << r.out.toStdString();
  if (c.homeFile != nullptr) {
    EXPECT_EQ(ReadAll(folder), QByteArray("keep\n"));
  } else {
    EXPECT_FALSE(QFileInfo::exists(folder)) << "folder made for a program that cannot start";
  }
}

// FolderIsAFile puts a plain file where the working folder should be; its content must survive
// untouched.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherBadInputTest,
    ::testing::Values(BadCase{"MissingProgram", "nowhere/quibrano", nullptr, "program not found"},
                      BadCase{"NotExecutable", "plain", nullptr, "not an executable program"},
                      BadCase{"FolderIsAFile", "fake-program", "taken", "working folder"}),
    [](const auto& info) { return std::string(info.param.name); });

// `make run`: the built program, started through the launcher.
class RunScriptTest : public LauncherTest {
 protected:
  // A copy of the tree's layout: both scripts under scripts/, and an empty build/ that each test
  // fills or leaves empty.
  void SetUp() override {
    LauncherTest::SetUp();
    tree_ = tmp_.filePath(QStringLiteral("tree"));
    ASSERT_TRUE(QDir().mkpath(tree_ + QStringLiteral("/scripts")));
    ASSERT_TRUE(QDir().mkpath(tree_ + QStringLiteral("/build")));
    ASSERT_TRUE(QFile::copy(kLauncher, tree_ + QStringLiteral("/scripts/quibrano-launch.sh")));
    ASSERT_TRUE(QFile::copy(kRunScript, tree_ + QStringLiteral("/scripts/run.sh")));
    env_.insert(QStringLiteral("QUIBRANO_HOME"), tmp_.filePath(QStringLiteral("w")));
  }
  QString tree_;
};

TEST_F(RunScriptTest, StartsTheBuiltProgramInTheWorkingFolder) {
  ASSERT_TRUE(QFile::copy(fake_, tree_ + QStringLiteral("/build/quibrano")));
  // run.sh is started from the temporary folder, not from the tree, so it must find build/quibrano
  // from its own location.
  const Outcome r = Start(tree_ + QStringLiteral("/scripts/run.sh"), {}, tmp_.path());
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_EQ(r.out.trimmed(), QDir(tmp_.filePath(QStringLiteral("w"))).canonicalPath());
  EXPECT_EQ(ReadAll(tmp_.filePath(QStringLiteral("w/relf.ini"))), kStarter);
}

TEST_F(RunScriptTest, SaysHowToBuildWhenTheProgramIsMissing) {
  // With build/quibrano missing, run.sh must point to "make build" and leave no working folder
  // behind.
  const Outcome r = Start(tree_ + QStringLiteral("/scripts/run.sh"), {});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_TRUE(r.err.contains(QStringLiteral("make build"))) << r.err.toStdString();
  EXPECT_FALSE(QFileInfo::exists(tmp_.filePath(QStringLiteral("w"))));
}

}  // namespace
}  // namespace quibrano

// quibrano.conf: every key, its default when absent or bad, and one warning
// naming the line for everything the reader could not take.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "extensionsettings.h"
#include "persisttest.h"

namespace quibrano {
namespace {

using namespace quibrano::testing;

// Returns references to every compared field through std::tie, so one tuple equality checks them
// all. Both sides of each check go through this function, so their order only has to be the same
// for both. A field left out of the tie is never compared by the table below.
auto Fields(const ExtensionSettings& s) {
  return std::tie(s.remoteListen, s.journalFile, s.journalMaxKib, s.catchUpAtStart, s.restoreRelays, s.linkDevice,
                  s.mqtt.host,
                  s.mqtt.port, s.mqtt.user, s.mqtt.password, s.mqtt.cafile, s.mqtt.base,
                  s.mqtt.discovery, s.uiLanguage, s.web.port, s.web.listen, s.web.cert, s.web.key,
                  s.web.tokenFile, s.web.viewerPassword, s.web.viewerPasswordFile, s.web.viewerTokenFile);
}

// One table row: how to set up the folder, how the expected settings differ from a
// default-constructed ExtensionSettings, and the warnings the read must give.
struct ConfCase {
  // Also used as the gtest parameter name, so it must be unique and may hold only letters and
  // digits.
  const char* name;
  std::function<void()> prepare;  // writes quibrano.conf, or not
  std::function<void(ExtensionSettings&)> change;  // from the defaults
  // Compared as a whole vector, so both the order and the exact text count. An empty list means
  // the read must not warn at all.
  std::vector<std::string> warnings;
};

// Lets gtest print a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const ConfCase& c, std::ostream* os) { *os << c.name; }

// Captures the text by value, because the returned function runs later, when the test starts. The
// relative name puts the file in the working folder, where the test reads it.
std::function<void()> File(std::string text) {
  return [text] { WriteBytes("quibrano.conf", text); };
}
// The change for rows whose expected result is every default.
void Defaults(ExtensionSettings&) {}

class ExtensionSettingsTest : public ::testing::TestWithParam<ConfCase> {
 protected:
  // Built afresh for each row, so files left by one row never reach the next.
  TempFolder folder_;
};

// prepare must run before the read, while the expected value is built independently of the file.
TEST_P(ExtensionSettingsTest, ValuesDefaultsAndWarnings) {
  GetParam().prepare();
  ExtensionSettings want;
  GetParam().change(want);
  const ExtensionSettingsRead got = ReadExtensionSettings("quibrano.conf");
  EXPECT_EQ(Fields(got.settings), Fields(want));
  // Each warning carries the file name and, where there is one, the line number, e.g.
  // "quibrano.conf:3:".
  EXPECT_EQ(got.warnings, GetParam().warnings);
}

// Covers a byte-order mark, CRLF and LF endings, blank lines, '#' and ';' comment lines, spaces
// around keys, values and section names ("[ mqtt ]"), and an empty value.
const std::string kWhole =
    "\xEF\xBB\xBF# written by hand\r\n"
    "[remote]\r\n"
    "  listen = 127.0.0.1  \r\n"
    "\r\n"
    "[journal]\n"
    "; the file, rotated at max_kib\n"
    "file = /var/log/relays.log\n"
    "max_kib=1048576\n"
    "[timers]\n"
    "catch_up_at_start = Yes\n"
    "[relays]\n"
    "restore=on\n"
    "[ mqtt ]\n"
    "host=broker.example\n"
    "port=8883\n"
    "user=haus\n"
    "password = a#b;c = d\n"
    "cafile=/etc/ssl/ca.pem\n"
    "base=haus/relais\n"
    "discovery=\n";

// The last argument names each generated test after its row.
INSTANTIATE_TEST_SUITE_P(
    Table, ExtensionSettingsTest,
    ::testing::Values(
        ConfCase{"Absent", [] {}, Defaults, {}},
        ConfCase{"Empty", File(""), Defaults, {}},
        ConfCase{"OnlyComments", File("# a\n; b\n\n   \n[journal]\n"), Defaults, {}},
        ConfCase{"EveryKey", File(kWhole),
                 [](ExtensionSettings& s) {
                   s.remoteListen = "127.0.0.1";
                   s.journalFile = "/var/log/relays.log";
                   // The top of the accepted 1..1048576 range is still taken.
                   s.journalMaxKib = 1048576;
                   // "Yes" gives true, so boolean words are matched regardless of case.
                   s.catchUpAtStart = true;
                   s.restoreRelays = true;
                   // The fields go in the order host, port, user, password, cafile, base,
                   // discovery. The password shows that a line splits only at its first '='. A '#'
                   // or ';' inside a value is kept, not treated as a comment.
                   s.mqtt = {"broker.example", 8883, "haus", "a#b;c = d", "/etc/ssl/ca.pem", "haus/relais", ""};
                 },
                 {}},
        // The last good value counts; a relative name (it would depend on
        // the working folder) falls back to the COM mapping.
        ConfCase{"LinkDevice",
                 File("[link]\ndevice = /dev/serial/by-id/usb-FTDI_FT232R_A1B2-if00-port0\n"),
                 [](ExtensionSettings& s) { s.linkDevice = "/dev/serial/by-id/usb-FTDI_FT232R_A1B2-if00-port0"; },
                 {}},
        ConfCase{"LinkDeviceRelativeOrEmpty",
                 File("[link]\ndevice=/dev/ttyUSB0\ndevice=ttyUSB1\ndevice=/dev/ttyACM0\ndevice=\n"),
                 Defaults,
                 {"quibrano.conf:3: device=ttyUSB1 is not an absolute path; the COM port mapping used"}},
        ConfCase{"EmptyFileTurnsTheJournalFileOff", File("[journal]\nfile=\n"),
                 [](ExtensionSettings& s) { s.journalFile = ""; }, {}},
        ConfCase{"IPv6AndEveryInterface", File("[remote]\nlisten=::1\n[mqtt]\nport=1\n"),
                 [](ExtensionSettings& s) {
                   s.remoteListen = "::1";
                   // 1 is the lowest port in the accepted 1..65535 range.
                   s.mqtt.port = 1;
                 },
                 {}},
        ConfCase{"BadNumbers",
                 File("[journal]\nmax_kib=abc\nmax_kib = 1,5\n[mqtt]\nport=+80\nport=0x50\n"), Defaults,
                 {"quibrano.conf:2: max_kib=abc is not a number; 1024 used",
                  "quibrano.conf:3: max_kib=1,5 is not a number; 1024 used",
                  "quibrano.conf:5: port=+80 is not a number; 1883 used",
                  "quibrano.conf:6: port=0x50 is not a number; 1883 used"}},
        ConfCase{"OutOfRange",
                 File("[journal]\nmax_kib=0\nmax_kib=1048577\n[mqtt]\nport=65536\nport=-1\nport=\n"), Defaults,
                 {"quibrano.conf:2: max_kib=0 is outside 1..1048576; 1024 used",
                  "quibrano.conf:3: max_kib=1048577 is outside 1..1048576; 1024 used",
                  "quibrano.conf:5: port=65536 is outside 1..65535; 1883 used",
                  "quibrano.conf:6: port=-1 is outside 1..65535; 1883 used",
                  "quibrano.conf:7: port= is not a number; 1883 used"}},
        ConfCase{"ABadValueAfterAGoodOneGivesTheDefault", File("[journal]\nmax_kib=64\nmax_kib=99999999999999999999\n"),
                 Defaults, {"quibrano.conf:3: max_kib=99999999999999999999 is not a number; 1024 used"}},
        ConfCase{"LanguageAnyCase", File("[ui]\nlanguage = System\n"),
                 [](ExtensionSettings& s) { s.uiLanguage = "system"; }, {}},
        ConfCase{"LanguageUnknownStaysGerman", File("[ui]\nlanguage=en\nlanguage=english\n"), Defaults,
                 {"quibrano.conf:3: language=english is not one of de, en, system; de used"}},
        ConfCase{"BadBooleans", File("[timers]\ncatch_up_at_start=maybe\n[relays]\nrestore=true\nrestore=2\n"),
                 Defaults,
                 {"quibrano.conf:2: catch_up_at_start=maybe is not one of true, false, yes, no, on, off, 1, 0; "
                  "false used",
                  "quibrano.conf:5: restore=2 is not one of true, false, yes, no, on, off, 1, 0; false used"}},
        // A listen value that is no address narrows to loopback, named with its line.
        ConfCase{"ListenNoAddressIsLoopback",
                 File("[remote]\nlisten=300.1.1.1\n\nlisten = 127.0.0.1 # local only\n"),
                 [](ExtensionSettings& s) { s.remoteListen = "127.0.0.1"; },
                 {"quibrano.conf:2: listen=300.1.1.1 is not an IPv4 or IPv6 address; loopback (127.0.0.1) used",
                  "quibrano.conf:4: listen=127.0.0.1 # local only is not an IPv4 or IPv6 address; "
                  "loopback (127.0.0.1) used"}},
        // The page listens on loopback unless told ("listen=" too); "::" is every interface.
        ConfCase{"Web",
                 File("[web]\nport=0\nport=8443\nlisten=::\ncert=/etc/q/cert.pem\nkey = /etc/q/key.pem\n"
                      "token_file=token\n"),
                 [](ExtensionSettings& s) { s.web = {8443, "::", "/etc/q/cert.pem", "/etc/q/key.pem", "token", {}, {}, {}}; }, {}},
        // The viewer's secret: in a file only the program's user reads, or
        // in quibrano.conf (which then should be as private).
        ConfCase{"ViewerSecretInAPrivateFile",
                 [] {
                   WriteBytes("quibrano.conf", "[web]\nviewer_password = typed\nviewer_password_file = viewer.secret\n"
                                               "viewer_token_file = viewer.token\n");
                   // Only the first line becomes the secret, with its CR stripped. The second line
                   // is dropped.
                   WriteBytes("viewer.secret", "look, don't touch\r\nsecond line\n");
                   // Owner-only mode is what lets the file be used; the next rows show the other
                   // modes.
                   chmod("viewer.secret", 0600);
                 },
                 [](ExtensionSettings& s) {
                   // Taken from the file, not the "typed" value in quibrano.conf.
                   s.web.viewerPassword = "look, don't touch";
                   s.web.viewerPasswordFile = "viewer.secret";
                   s.web.viewerTokenFile = "viewer.token";
                 },
                 {"quibrano.conf:3: viewer_password and viewer_password_file both given; the file is used"}},
        ConfCase{"ViewerSecretFileOthersMayRead",
                 [] {
                   WriteBytes("quibrano.conf", "[web]\nviewer_password_file = viewer.secret\n");
                   WriteBytes("viewer.secret", "seen by all\n");
                   // Group-readable mode rejects the file. viewerPassword stays empty, while the
                   // name is still kept.
                   chmod("viewer.secret", 0640);
                 },
                 [](ExtensionSettings& s) { s.web.viewerPasswordFile = "viewer.secret"; },
                 {"quibrano.conf:2: viewer_password_file=viewer.secret may be read by others (mode 0640); chmod 600 "
                  "it, so only the program's user reads it; no viewer login"}},
        ConfCase{"ViewerSecretFileOfAnotherUser",
                 [] {
                   WriteBytes("quibrano.conf", "[web]\nviewer_password_file = viewer.secret\n");
                   WriteBytes("viewer.secret", "theirs\n");
                   // The mode alone would pass. The chown that follows is there so only the owner
                   // check can reject the file.
                   chmod("viewer.secret", 0600);
                   (void)chown("viewer.secret", testsupport::kNobody, testsupport::kNobody);
                 },
                 [](ExtensionSettings& s) { s.web.viewerPasswordFile = "viewer.secret"; },
                 {"quibrano.conf:2: viewer_password_file=viewer.secret belongs to another user; the program's user "
                  "must own it (chmod 600); no viewer login"}},
        ConfCase{"ViewerSecretFileMissingOrEmpty",
                 [] {
                   WriteBytes("quibrano.conf", "[web]\nviewer_password_file = none\nviewer_password_file = empty\n");
                   // A file holding just a newline has an empty first line and so counts as empty.
                   WriteBytes("empty", "\n");
                   chmod("empty", 0600);
                 },
                 [](ExtensionSettings& s) { s.web.viewerPasswordFile = "empty"; },
                 {"quibrano.conf:3: viewer_password_file=empty is empty; no viewer login"}},
        ConfCase{"ViewerSecretInAConfOthersMayRead",
                 [] {
                   WriteBytes("quibrano.conf", "[web]\nviewer_password = typed\n");
                   // A readable quibrano.conf keeps the password but warns without a line number,
                   // since the warning is about the whole file.
                   chmod("quibrano.conf", 0644);
                 },
                 [](ExtensionSettings& s) { s.web.viewerPassword = "typed"; },
                 {"quibrano.conf: holds viewer_password but others may read it; viewer_password_file keeps the "
                  "secret to this user"}},
        ConfCase{"WebOff", File("[web]\nport=0\n"), [](ExtensionSettings& s) { s.web.port = 0; }, {}},
        ConfCase{"WebBadValues", File("[web]\nport=65536\nlisten=my.host\n"),
                 [](ExtensionSettings& s) { s.web.listen = "127.0.0.1"; },
                 {"quibrano.conf:2: port=65536 is outside 0..65535; 8080 used",
                  "quibrano.conf:3: listen=my.host is not an IPv4 or IPv6 address; loopback (127.0.0.1) used"}},
        ConfCase{"ListenLocalhost", File("[remote]\nlisten=localhost\n"),
                 [](ExtensionSettings& s) { s.remoteListen = "127.0.0.1"; }, {}},
        ConfCase{"ListenEmptyIsEveryInterface", File("[remote]\nlisten=::1\nlisten=\n"), Defaults, {}},
        ConfCase{"UnknownKeysAndSections",
                 File("top=1\n[journal]\nsize=5\n[www]\nport=80\n[mqtt\nno equals sign\n"), Defaults,
                 {"quibrano.conf:1: key top outside any section; ignored",
                  "quibrano.conf:3: unknown key size in [journal]; ignored",
                  "quibrano.conf:4: unknown section [www]; its keys ignored",
                  "quibrano.conf:6: \"[mqtt\" is not a section header; ignored",
                  "quibrano.conf:7: \"no equals sign\" is not a key=value line; ignored"}},
        ConfCase{"AnOverlongLine",
                 File("[journal]\nfile=" + std::string(64 * 1024, 'x') + "\nmax_kib=8\n"),
                 [](ExtensionSettings& s) { s.journalMaxKib = 8; },
                 {"quibrano.conf:2: a line longer than 65536 bytes; ignored"}},
        ConfCase{"AnOversizeFile",
                 File("[journal]\nmax_kib=8\n" + std::string(2 << 20, '\n') + "max_kib=9\n"),
                 [](ExtensionSettings& s) { s.journalMaxKib = 8; },
                 {"quibrano.conf: is larger than 1048576 bytes; the rest is ignored"}},
        ConfCase{"AFolder", [] { fs::create_directory("quibrano.conf"); }, Defaults,
                 {"quibrano.conf: is not a regular file; every default used"}},
        ConfCase{"DevZero", [] { fs::create_symlink("/dev/zero", "quibrano.conf"); }, Defaults,
                 {"quibrano.conf: is not a regular file; every default used"}},
        ConfCase{"APipe", [] { ASSERT_EQ(mkfifo("quibrano.conf", 0600), 0); }, Defaults,
                 {"quibrano.conf: is not a regular file; every default used"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads, as an unprivileged user, a file that only root may read. Runs outside the table because
// it needs its own folder ownership.
TEST(ExtensionSettingsFile, UnreadableForItsUserGivesDefaultsAndAWarning) {
  TempFolder folder;
  // The folder is handed to uid/gid 65534, so the only thing blocking the read is the file's own
  // 0600 mode. chown needs root, so the test asserts that it succeeds.
  ASSERT_EQ(chown(folder.path().c_str(), 65534, 65534), 0);
  WriteBytes("quibrano.conf", "[journal]\nmax_kib=8\n");
  ASSERT_EQ(chmod("quibrano.conf", 0600), 0);  // root's
  // The lambda reports through its return value, 0 for a pass and 1 for a failure. That code comes
  // back from RunAsNobody, so the check happens here, outside the lambda.
  const int code = RunAsNobody([] {
    const ExtensionSettingsRead got = ReadExtensionSettings("quibrano.conf");
    // 1024 is the max_kib default, so the file's 8 must not have been taken.
    const bool defaults = got.settings.journalMaxKib == 1024;
    // rfind at position 0 is a starts-with test. The text after "(" is not fixed here, so only the
    // prefix is compared.
    const bool warned = got.warnings.size() == 1 && got.warnings[0].rfind("quibrano.conf: cannot be read (", 0) == 0;
    return defaults && warned ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace quibrano

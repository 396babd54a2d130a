#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <iterator>

#include <string>
#include <vector>

#include "persisttest.h"
#include "settingsfile.h"
#include "store.h"

namespace quibrano {
namespace {

using namespace quibrano::testing;

class SettingsFileTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  Store store;
};

// The port and password written are the store's (what the dialog accepted);
// the window offers nothing else to write.
TEST_F(SettingsFileTest, EveryLineComesBackWholeAndByteForByte) {
  FakeSettingsView out;
  out.captions = {"  Pumpe ", "\tLicht", "Tor  ", "Heizung Keller", "", " ", "K1 \xe4u\xdf", "K2"};
  store.Password = " pass word ";
  store.RemotePort = "26535";
  out.remote = true;
  store.ConfigName = "haus.dat";
  ASSERT_FALSE(WriteSettings(store, out).has_value());

  EXPECT_EQ(ReadBytes("relf.ini"),
            "haus.dat\r\n pass word \r\n26535\r\n  Pumpe \r\n\tLicht\r\nTor  \r\nHeizung Keller\r\n"
            "\r\n \r\nK1 \xe4u\xdf\r\nK2\r\n1\r\n");

  store.ConfigName = store.Password = store.RemotePort = "stale";
  FakeSettingsView in(&store);
  ReadSettings(store, in);
  EXPECT_EQ(in.captions, out.captions);
  EXPECT_EQ(store.ConfigName, "haus.dat");
  EXPECT_EQ(store.Password, " pass word ");
  EXPECT_EQ(store.RemotePort, "26535");
  EXPECT_TRUE(in.remote);
  // The switch's handling runs once, with the port already in the store.
  EXPECT_EQ(in.handlerRuns, 1);
  EXPECT_EQ(in.portSeenByHandler, "26535");
}

struct NameCase {
  const char* configName;
  const char* bare;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.configName << '"'; }

class ConfigNameTest : public SettingsFileTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ConfigNameTest, OnlyTheTextAfterTheLastBackslashIsKept) {
  store.ConfigName = GetParam().configName;
  FakeSettingsView view;
  ASSERT_FALSE(WriteSettings(store, view).has_value());
  EXPECT_EQ(store.ConfigName, GetParam().bare);
  EXPECT_EQ(CrLfLines(ReadBytes("relf.ini")).at(0), GetParam().bare);
}

INSTANTIATE_TEST_SUITE_P(Table, ConfigNameTest,
                         ::testing::Values(NameCase{"C:\\x\\y.dat", "y.dat"},
                                           NameCase{"\\\\server\\share\\z.dat", "z.dat"},
                                           NameCase{"C:\\dir/sub\\f.dat", "f.dat"},
                                           NameCase{"dir\\sub/f.dat", "sub/f.dat"},
                                           NameCase{"/home/anna/y.dat", "/home/anna/y.dat"},
                                           NameCase{"y.dat", "y.dat"}, NameCase{"ends\\", ""},
                                           NameCase{"", ""}));

struct SwitchCase {
  const char* name;
  std::string file;
  bool on;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class RemoteLineTest : public SettingsFileTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(RemoteLineTest, OnlyExactlyZeroTurnsTheSwitchOff) {
  WriteBytes("relf.ini", GetParam().file);
  FakeSettingsView view;
  ReadSettings(store, view);
  EXPECT_EQ(view.remote, GetParam().on);
  EXPECT_EQ(view.handlerRuns, GetParam().on ? 1 : 0);
}

const std::string kElevenLines = "a.dat\r\npw\r\n26535\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\nK1\r\nK2\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, RemoteLineTest,
    ::testing::Values(SwitchCase{"Zero", kElevenLines + "0\r\n", false},
                      SwitchCase{"ZeroLfOnly", kElevenLines + "0\n", false},
                      SwitchCase{"ZeroWithoutLineEnd", kElevenLines + "0", false},
                      SwitchCase{"ZeroAndABlank", kElevenLines + "0 \r\n", true},
                      SwitchCase{"BlankAndZero", kElevenLines + " 0\r\n", true},
                      SwitchCase{"DoubleZero", kElevenLines + "00\r\n", true},
                      SwitchCase{"One", kElevenLines + "1\r\n", true},
                      SwitchCase{"AnyWord", kElevenLines + "aus\r\n", true},
                      SwitchCase{"Empty", kElevenLines + "\r\n", true},
                      SwitchCase{"Missing", kElevenLines, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A device or a pipe is not read at all: an endless one (/dev/zero) would
// fill memory, a silent one would hold the start-up for ever.
TEST_F(SettingsFileTest, MissingOrUnreadableFileGivesEmptyTextsAndTheSwitchOn) {
  const std::function<void()> cases[] = {
      [] {},
      [] { fs::create_directory("relf.ini"); },
      [] { fs::create_symlink("/dev/zero", "relf.ini"); },
      [] { ASSERT_EQ(mkfifo("relf.ini", 0600), 0); },
  };
  const char* const names[] = {"no relf.ini", "a folder", "/dev/zero", "a pipe without a writer"};
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(names[k]);
    std::error_code ec;
    fs::remove_all("relf.ini", ec);
    cases[k]();
    store.ConfigName = store.Password = store.RemotePort = "stale";
    FakeSettingsView view;
    view.captions.assign(8, "stale");
    ReadSettings(store, view);
    EXPECT_EQ(store.ConfigName, "");
    EXPECT_EQ(store.Password, "");
    EXPECT_EQ(store.RemotePort, "");
    EXPECT_EQ(view.captions, std::vector<std::string>(8));
    EXPECT_TRUE(view.remote);
    EXPECT_EQ(view.handlerRuns, 1);
  }
}

TEST_F(SettingsFileTest, LineEndsAndShortFiles) {
  // LF-only lines, a CR that is not part of a line end, and a file that
  // stops after three lines: the rest read as empty texts.
  WriteBytes("relf.ini", "a.dat\npw\r\r\n\r26535");
  FakeSettingsView view;
  view.captions.assign(8, "stale");
  ReadSettings(store, view);
  EXPECT_EQ(store.ConfigName, "a.dat");
  EXPECT_EQ(store.Password, "pw\r");
  EXPECT_EQ(store.RemotePort, "\r26535");
  EXPECT_EQ(view.captions, std::vector<std::string>(8));
  EXPECT_TRUE(view.remote);
}

// The file holds the password, so after a save only its owner may read it,
// whatever the umask and whatever mode it had before.
TEST_F(SettingsFileTest, ASavedFileIsTheOwnersOnly) {
  const mode_t previousUmask = umask(0);
  for (const mode_t oldMode : {mode_t{0}, mode_t{0644}, mode_t{0640}, mode_t{0600}}) {
    SCOPED_TRACE(oldMode);
    std::error_code ec;
    fs::remove("relf.ini", ec);
    if (oldMode != 0) {
      WriteBytes("relf.ini", "old\r\n");
      chmod("relf.ini", oldMode);
    }
    store.Password = "geheim";
    FakeSettingsView view;
    const FileResult result = WriteSettings(store, view);
    ASSERT_FALSE(result.has_value());
    struct stat st {};
    ASSERT_EQ(stat("relf.ini", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(CrLfLines(ReadBytes("relf.ini")).at(1), "geheim");
    EXPECT_EQ(FolderEntries("."), std::vector<std::string>{"relf.ini"});
  }
  umask(previousUmask);
}

// The reader takes at most 1 MiB and 64 KiB of each line, so an endless or
// damaged file cannot fill memory; what it left out is kept in relf.ini.bak
// by the next write instead of being lost.
TEST_F(SettingsFileTest, OverlongLinesAndFilesAreCutAndTheOriginalKept) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t firstCaption;  // its length as read
    bool remote;
  };
  const std::string head = "haus.dat\r\npw\r\n4711\r\n";
  const std::string tail = "\r\nR2\r\nR3\r\nR4\r\nR5\r\nR6\r\nK1\r\nK2\r\n0\r\n";
  const Case cases[] = {
      {"a 70 KiB label", head + std::string(70 * 1024, 'L') + tail, kMaxSettingsLine, false},
      {"a 2 MiB label", head + std::string(2 << 20, 'L') + tail, kMaxSettingsLine, true},
      {"within the bounds", head + std::string(kMaxSettingsLine, 'L') + tail, kMaxSettingsLine, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    for (const char* name : {"relf.ini", "relf.ini.bak"}) fs::remove(name, ec);
    WriteBytes("relf.ini", c.bytes);
    FakeSettingsView view;
    ReadSettings(store, view);
    EXPECT_EQ(store.ConfigName, "haus.dat");
    EXPECT_EQ(view.captions[0], std::string(c.firstCaption, 'L'));
    EXPECT_EQ(view.captions[1], c.remote ? "" : "R2");
    EXPECT_EQ(view.remote, c.remote);

    const bool cut = c.bytes.size() - head.size() - tail.size() > kMaxSettingsLine;
    std::string note;
    ASSERT_FALSE(WriteSettings(store, view, &note).has_value());
    EXPECT_EQ(fs::exists("relf.ini.bak"), cut);
    if (cut) {
      EXPECT_EQ(ReadBytes("relf.ini.bak"), c.bytes);
      EXPECT_NE(note.find("relf.ini.bak"), std::string::npos) << note;
    } else {
      EXPECT_EQ(note, "");
    }
  }
}

}  // namespace
}  // namespace quibrano

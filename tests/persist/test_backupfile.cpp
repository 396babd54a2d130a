// The backup file: what it carries comes back the same, and a file that is
// damaged anywhere is refused with where and why.
#include <gtest/gtest.h>

#include <string>

#include "backupfile.h"
#include "configfile.h"
#include "persisttest.h"
#include "rulesfile.h"

namespace quibrano {
namespace {

using testing::FillStore;

// Captions that a line-based format could mistake for structure: an equals sign, a hash, a
// bracketed header, outer blanks, an empty one, bytes outside ASCII and markup; they must come
// back byte for byte, blanks included.
const std::array<std::string, 8> kCaptions = {"Pumpe",  "Hof = vorne", "# keine", "",
                                              "  Tor ", "[Licht]",     "K1 \xE4u\xDF", "<b>K2</b>"};

// The value pattern plus one sun rule, one holiday and a place, so no section is empty; the -1800
// s start offset is written as sunset -00:30 and the holiday mask 0b111 as 1 2 3, the texts the
// damages below edit.
Store SampleStore() {
  Store store;
  FillStore(store, false);
  ProgramSunRule& rule = store.Rules.programs[1][0];
  rule.start.follow = SunOffset{true, -1800};
  rule.start.notBefore = 17 * 3600;
  rule.end.follow = SunOffset{false, 4500};
  rule.twilight = Twilight::Civil;
  store.Rules.holidays.push_back({DaysFromCivil({2026, 12, 24}), DaysFromCivil({2027, 1, 6}), 0b111});
  store.Location = Place{52.52, -13.405};
  return store;
}

// The intact text that every damage case starts from.
std::string GoodText() { return BackupText(SampleStore(), kCaptions, "4.1").text; }

TEST(BackupFile, CarriesEveryPartBackUnchanged) {
  const Store store = SampleStore();
  const BackupWritten written = BackupText(store, kCaptions, "4.1");
  ASSERT_EQ(written.problem, "");
  // The password is no part of the backup.
  EXPECT_EQ(written.text.find("Password"), std::string::npos);
  const BackupRead read = ReadBackup(written.text, "b.txt");
  ASSERT_EQ(read.fault, "");
  // The stores are compared through the texts of the configuration and rules files, which cover
  // every carried entry.
  EXPECT_EQ(ConfigText(read.store), ConfigText(store));
  EXPECT_EQ(RulesText(read.store.Rules), RulesText(store.Rules));
  ASSERT_TRUE(read.store.Location);
  EXPECT_EQ(read.store.Location->latitude, 52.52);
  EXPECT_EQ(read.store.Location->longitude, -13.405);
  EXPECT_EQ(read.captions, kCaptions);
  EXPECT_EQ(read.version, "4.1");

  // Without a place, rules or holidays: empty sections.
  Store bare;
  // Sentinel values, no captions, no rules and no place: those sections are written empty and the
  // absent place reads back as absent.
  FillStore(bare, true);
  const BackupRead again = ReadBackup(BackupText(bare, {}, "4.1").text, "b.txt");
  ASSERT_EQ(again.fault, "");
  EXPECT_FALSE(again.store.Location);
  EXPECT_TRUE(again.store.Rules.Empty());
  EXPECT_EQ(ConfigText(again.store), ConfigText(bare));
}

TEST(BackupFile, ACopyCutShortAtAnyByteIsRefused) {
  const std::string text = GoodText();
  // A CR LF copy of the whole file still reads.
  std::string crlf;
  // Every LF becomes CR LF, and the whole copy must still read without fault.
  for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(ReadBackup(crlf, "b.txt").fault, "");
  // Every prefix, the empty one included, is refused; past 30 bytes the fault must also say that
  // the file was cut short.
  for (size_t n = 0; n < text.size(); ++n) {
    const BackupRead read = ReadBackup(std::string_view(text).substr(0, n), "b.txt");
    ASSERT_NE(read.fault, "") << "cut at " << n;
    if (n > 30) {
      EXPECT_NE(read.fault.find("cut short"), std::string::npos) << "cut at " << n << ": " << read.fault;
    }
  }
}

// A damage case: its name for the test output, a captureless function that spoils the good text,
// and a piece of the expected fault.
struct Damage {
  const char* name;
  std::string (*damage)(std::string);
  const char* fault;  // a part of the fault
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  // When the text is absent the result is a message that is no backup, so the case fails on its
  // expected fault instead of silently testing unchanged text.
  if (at == std::string::npos) return "replaced text not found: " + from;
  return text.replace(at, from.size(), to);
}

// The line of the backup that holds the nth line of the configuration.
std::string ConfigValue(std::string text, int n, const std::string& value) {
  size_t at = text.find("=== configuration");
  for (int i = 0; i < n; ++i) at = text.find('\n', at) + 1;
  return text.replace(at, text.find('\n', at) - at, value);
}

class BackupFaults : public ::testing::TestWithParam<Damage> {};

TEST_P(BackupFaults, AreNamedWithTheirSectionAndLine) {
  // Only a fragment must appear, so the wording around the section and line may differ.
  const BackupRead read = ReadBackup(GetParam().damage(GoodText()), "b.txt");
  EXPECT_NE(read.fault.find(GetParam().fault), std::string::npos) << read.fault;
}

// The BinaryFile fault shows unprintable bytes as question marks; ALostLine drops a line holding
// 0, so later text is met where the rules header was due.
INSTANTIATE_TEST_SUITE_P(
    Files, BackupFaults,
    ::testing::Values(
        Damage{"Empty", [](std::string) { return std::string(); }, "b.txt is not a Quibrano backup"},
        Damage{"AnotherProgramsFile", [](std::string) { return std::string("[remote]\nlisten=\n"); },
               "b.txt is not a Quibrano backup (it begins \"[remote]\")"},
        Damage{"BinaryFile", [](std::string) { return std::string("\x7f" "ELF\x02\x01\x01\n", 8); },
               "not a Quibrano backup (it begins \"?ELF???\")"},
        Damage{"ALaterFormat", [](std::string t) { return Replace(t, "format 1", "format 2"); },
               "b.txt:1: a backup in format 2"},
        Damage{"TenMegabytes", [](std::string t) { return t + std::string(10 * 1024 * 1024, ' '); },
               "a backup is at most 1048576"},
        Damage{"AWordInANumber", [](std::string t) { return ConfigValue(t, 10, "abc"); },
               "b.txt:13 ([configuration]): line 10 of the section, \"abc\", is not a number"},
        Damage{"ABlankValue", [](std::string t) { return ConfigValue(t, 300, ""); },
               "b.txt:4 ([configuration]): holds 313 values"},
        Damage{"ALostLine", [](std::string t) { return Replace(t, "\n0\n", "\n"); },
               "([rules]): \"# Sun times and holidays of the timer programs.\" stands where \"=== rules, N lines\""},
        Damage{"ASunRuleOutOfRange", [](std::string t) { return Replace(t, "sunset -00:30", "sunset -12:30"); },
               "([rules]): start=sunset -12:30 is not sunrise or sunset with an offset"},
        Damage{"ABadHoliday", [](std::string t) { return Replace(t, "= 1 2 3", "= 1 2 7"); },
               "([rules]): \"1 2 7\" is not a list of relays 1 to 6"},
        Damage{"ALatitudeOffTheGlobe", [](std::string t) { return Replace(t, "latitude = 52.52", "latitude = 95"); },
               "([location]): latitude=95 is not decimal degrees from -90 to 90"},
        Damage{"HalfALocation", [](std::string t) { return Replace(t, "location, 2 lines\nlatitude = 52.52\n", "location, 1 lines\n"); },
               "([location]): [location] needs both latitude and longitude"},
        Damage{"AnotherSetting", [](std::string t) { return Replace(t, "latitude = 52.52", "[web]"); },
               "b.txt:339 ([location]): a section header inside the location"},
        Damage{"EightCaptionsAreNotSeven", [](std::string t) { return Replace(t, "captions, 8 lines", "captions, 7 lines"); },
               "([captions]): has 7 lines; it must have 8"},
        Damage{"TextAfterTheEnd", [](std::string t) { return t + "more\n"; }, "text after the end line"}));

TEST(BackupFile, ASetupTooLargeForARestoreIsNoBackup) {
  Store store = SampleStore();
  // Forty thousand holidays push the text past the 1048576 bytes a restore accepts, so BackupText
  // gives no text and names the problem instead.
  store.Rules.holidays.assign(40'000, {DaysFromCivil({2026, 1, 1}), DaysFromCivil({2026, 1, 2}), 1});
  const BackupWritten written = BackupText(store, kCaptions, "4.1");
  EXPECT_EQ(written.text, "");
  EXPECT_NE(written.problem.find("more than the 1048576 a restore takes"), std::string::npos) << written.problem;
}

}  // namespace
}  // namespace quibrano

// quibrano.conf's [location] written by the program: the section alone
// changes, the file reads back to the same place, and a file that cannot
// be written stays as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "extensionsettings.h"
#include "locationsection.h"
#include "persisttest.h"

namespace quibrano {
namespace {

using namespace quibrano::testing;
using testsupport::RunAsNobody;

const Place kBerlin{52.52, 13.405};

struct RewriteCase {
  const char* name;
  const char* before;
  std::optional<Place> place;
  const char* after;
};

void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

class LocationRewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(LocationRewrite, OnlyTheSectionChanges) {
  EXPECT_EQ(WithLocation(GetParam().before, GetParam().place), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocationRewrite,
    ::testing::Values(
        // Comments, blanks and odd spacing elsewhere, and the section's own
        // comment, stay as they were.
        RewriteCase{"SectionBetweenOthers",
                    "# mine\n[web]\nport  =  8081 ; not a comment\n\n[location]\n; Berlin\nlatitude=1\n  longitude = 2  \n"
                    "[ui]\nlanguage = en\n",
                    kBerlin,
                    "# mine\n[web]\nport  =  8081 ; not a comment\n\n[location]\nlatitude = 52.52\nlongitude = 13.405\n"
                    "; Berlin\n[ui]\nlanguage = en\n"},
        RewriteCase{"MissingSectionAppended", "[web]\nport = 8081\n", kBerlin,
                    "[web]\nport = 8081\n\n[location]\nlatitude = 52.52\nlongitude = 13.405\n"},
        RewriteCase{"EmptyFile", "", Place{-33.8688, 151.2093}, "[location]\nlatitude = -33.8688\nlongitude = 151.2093\n"},
        RewriteCase{"NoLineEndAtTheEnd", "[ui]\nlanguage = de", kBerlin,
                    "[ui]\nlanguage = de\n\n[location]\nlatitude = 52.52\nlongitude = 13.405\n"},
        RewriteCase{"CrLfFile", "[ui]\r\nlanguage = de\r\n[location]\r\nlatitude = 1\r\n", kBerlin,
                    "[ui]\r\nlanguage = de\r\n[location]\r\nlatitude = 52.52\r\nlongitude = 13.405\r\n"},
        RewriteCase{"HeaderIsTheLastLine", "[location]", kBerlin, "[location]\nlatitude = 52.52\nlongitude = 13.405\n"},
        // Later keys would win when read: every section loses its keys.
        RewriteCase{"TwoSections", "[location]\nlatitude = 1\n[ui]\nlanguage = de\n[ location ]\nlongitude = 2\n", kBerlin,
                    "[location]\nlatitude = 52.52\nlongitude = 13.405\n[ui]\nlanguage = de\n[ location ]\n"},
        RewriteCase{"ByteOrderMarkBeforeTheHeader", "\xEF\xBB\xBF[location]\nlatitude = 1\nlongitude = 2\n", kBerlin,
                    "\xEF\xBB\xBF[location]\nlatitude = 52.52\nlongitude = 13.405\n"},
        RewriteCase{"KeysOfOtherSectionsStay", "[mqtt]\nlatitude = 7\n", std::nullopt, "[mqtt]\nlatitude = 7\n"},
        RewriteCase{"ClearedKeepsTheRest", "[location]\n# here\nlatitude = 1\nlongitude = 2\n[ui]\nlanguage = en\n",
                    std::nullopt, "[location]\n# here\n[ui]\nlanguage = en\n"}),
    [](const auto& info) { return std::string(info.param.name); });

class LocationFile : public ::testing::Test {
 protected:
  TempFolder folder_;
};

// What is written reads back as the same doubles, without a warning.
TEST_F(LocationFile, ReadsBackToTheSamePlace) {
  WriteBytes("quibrano.conf", "[journal]\nmax_kib = 64\n");
  for (const Place place : {kBerlin, Place{-90.0, 180.0}, Place{0.1 + 0.2, -0.000012345678901234}}) {
    ASSERT_FALSE(WriteLocation("quibrano.conf", place).has_value());
    const ExtensionSettingsRead read = ReadExtensionSettings("quibrano.conf");
    EXPECT_TRUE(read.warnings.empty()) << read.warnings.front();
    ASSERT_TRUE(read.settings.location.has_value());
    EXPECT_EQ(read.settings.location->latitude, place.latitude);
    EXPECT_EQ(read.settings.location->longitude, place.longitude);
    EXPECT_EQ(read.settings.journalMaxKib, 64);
  }
  ASSERT_FALSE(WriteLocation("quibrano.conf", std::nullopt).has_value());
  EXPECT_FALSE(ReadExtensionSettings("quibrano.conf").settings.location.has_value());
  EXPECT_EQ(FolderEntries("."), std::vector<std::string>{"quibrano.conf"});
}

TEST_F(LocationFile, AMissingFileIsMade) {
  ASSERT_FALSE(WriteLocation("quibrano.conf", kBerlin).has_value());
  EXPECT_EQ(ReadBytes("quibrano.conf"), "[location]\nlatitude = 52.52\nlongitude = 13.405\n");
}

// The tests run as root: the refusal is tried as nobody, in a folder
// nobody may write, so it can only come from the file.
TEST_F(LocationFile, AFileTheUserMayNotWriteIsRefusedAndKept) {
  const std::string before = "# hand-kept\n[location]\nlatitude = 1\nlongitude = 2\n";
  ASSERT_EQ(chown(folder_.path().c_str(), testsupport::kNobody, testsupport::kNobody), 0);
  WriteBytes("quibrano.conf", before);
  ASSERT_EQ(chmod("quibrano.conf", 0644), 0);
  const int outcome = RunAsNobody([] {
    const FileResult result = WriteLocation("quibrano.conf", kBerlin);
    if (!result) return 0;
    return result->text.find("quibrano.conf not written: it may not be written") == 0 ? 1 : 2;
  });
  EXPECT_EQ(outcome, 1);
  EXPECT_EQ(ReadBytes("quibrano.conf"), before);
  EXPECT_EQ(FolderEntries("."), std::vector<std::string>{"quibrano.conf"});
}

TEST_F(LocationFile, AFullDiskIsRefusedAndKept) {
  TmpfsMount mount(folder_.path() / "tiny", "size=64k");
  if (!mount.ok()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  const std::string before = "[ui]\nlanguage = en\n" + std::string(8000, '#') + "\n";
  WriteBytes("tiny/quibrano.conf", before);
  {
    std::ofstream filler("tiny/filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) {
    }
  }
  const FileResult result = WriteLocation("tiny/quibrano.conf", kBerlin);
  ASSERT_TRUE(result.has_value());
  EXPECT_NE(result->text.find(std::strerror(ENOSPC)), std::string::npos) << result->text;
  EXPECT_EQ(ReadBytes("tiny/quibrano.conf"), before);
}

TEST_F(LocationFile, AFolderInItsPlaceIsRefused) {
  fs::create_directory("quibrano.conf");
  const FileResult result = WriteLocation("quibrano.conf", kBerlin);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "quibrano.conf not written: it is not a regular file");
}

}  // namespace
}  // namespace quibrano

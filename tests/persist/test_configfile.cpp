/*
 * Checks the relay configuration file: SaveConfig writes the store as 314 CR LF lines, one value
 * each, and LoadConfig reads them back in that order, selecting the port item in the config view
 * and refreshing it once on success. The tests fill the store with the pattern or sentinel values
 * and use EntryAt to see exactly which line reached which entry, so a failure names its line. Each
 * test runs in a fresh TempFolder that is the current directory, so relays.dat is a relative name.
 * Further cases cover a German locale, malformed and endless input, paths that cannot be opened,
 * read errors and pipes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "configfile.h"
#include "datetime.h"
#include "persisttest.h"
#include "store.h"
#include "valuereader.h"

namespace quibrano {
namespace {

using namespace quibrano::testing;

// The message LoadConfig gives for any value it cannot take; the reader cases and the junk test
// compare against it.
const char kMalformed[] = "Ungültige numerische Eingabe";

class ConfigFileTest : public ::testing::Test {
 protected:
  // A relative name, so the file lands in folder_, the current directory while the fixture lives.
  void SetUp() override { store.ConfigName = "relays.dat"; }

  // The file of the value pattern, as lines without their ends.
  std::vector<std::string> PatternLines() {
    // Pattern values saved and read back as lines, for the reader cases to change before writing
    // them again.
    FillStore(store, false);
    EXPECT_FALSE(SaveConfig(store).has_value());
    return CrLfLines(ReadBytes("relays.dat"));
  }

  // Members are built in order, so the folder is current before the test body runs and is left
  // only after the other members are gone.
  TempFolder folder_;
  FakeConfigView view_;
  Store store;
};

// Reals come back to within 15 digits and show the same date and time.
void ExpectRealLoaded(double got, double want, int line) {
  // The bound is 5.1e-15 of the wanted value's size; the time and date texts must still match, so
  // rounding never moves a shown second or day.
  EXPECT_NEAR(got, want, std::fabs(want) * 5.1e-15) << "line " << line;
  EXPECT_EQ(TimeText(got), TimeText(want)) << "line " << line;
  EXPECT_EQ(DateText(got), DateText(want)) << "line " << line;
}

TEST_F(ConfigFileTest, EveryCarriedEntryComesBackAndOthersAreLeftAlone) {
  FillStore(store, false);
  store.PortNumber = 4;
  ASSERT_FALSE(SaveConfig(store).has_value());

  // Sentinels everywhere, plus two entries the file does not carry, to show that the load writes
  // only the file's entries.
  FillStore(store, true);
  store.OnCountdown[2][1] = 42;
  store.Password = "geheim";
  ASSERT_FALSE(LoadConfig(store, view_).has_value());

  for (int line = 3; line <= kConfigLines; ++line) {
    LineEntry e = EntryAt(store, line);
    if (auto* i = std::get_if<int32_t*>(&e)) {
      EXPECT_EQ(**i, IntValue(line)) << "line " << line;
    }
    if (auto* d = std::get_if<double*>(&e)) ExpectRealLoaded(**d, RealValue(line), line);
  }
  EXPECT_EQ(store.PortNumber, 4);
  EXPECT_EQ(view_.selected, std::vector<int>{3});
  EXPECT_EQ(view_.refreshes, 1);
  EXPECT_EQ(store.OnCountdown[2][1], 42);
  EXPECT_EQ(store.Password, "geheim");
  // The named views see the same layout as the file.
  EXPECT_EQ(store.Modes(5), IntValue(3 + 6 * 5));
  EXPECT_EQ(store.ProgramDay(1, 2), IntValue(75 + 6 + 2));
  EXPECT_EQ(store.SecondsTimer[3].Elapsed, IntValue(219 + 12 + 3));
  EXPECT_EQ(store.SelectedWindow(2), IntValue(243 + 6));
}

TEST_F(ConfigFileTest, SavedFileIs314CrLfLinesWithFixedWidthReals) {
  FillStore(store, false);
  store.PortNumber = 7;
  ASSERT_FALSE(SaveConfig(store).has_value());
  const std::string bytes = ReadBytes("relays.dat");
  ASSERT_TRUE(bytes.ends_with("\r\n"));
  const std::vector<std::string> lines = CrLfLines(bytes);
  ASSERT_EQ(lines.size(), 314u);
  EXPECT_EQ(lines[0], "7");
  EXPECT_EQ(lines[1], "0");
  for (int line = 3; line <= kConfigLines; ++line) {
    const std::string& text = lines[static_cast<size_t>(line - 1)];
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << "line " << line;
    if (IsRealLine(line)) {
      // Each real takes 23 characters, the first a minus sign or a blank, so the columns line up
      // whatever the sign.
      EXPECT_EQ(text.size(), 23u) << "line " << line;
      EXPECT_EQ(text[0], RealValue(line) < 0 ? '-' : ' ') << "line " << line;
      EXPECT_EQ(text, RealText(RealValue(line))) << "line " << line;
    } else {
      EXPECT_EQ(text, std::to_string(IntValue(line))) << "line " << line;
    }
  }
  // The real lines sit where the layout puts them.
  EXPECT_FALSE(IsRealLine(110));
  // Layout boundaries: 110 ends IntTable and 111 starts TimeTable, 218 ends it before the integer
  // seconds timers at 219, and 278 ends MaxMinutes before the real WindowStart at 279.
  EXPECT_TRUE(IsRealLine(111));
  EXPECT_TRUE(IsRealLine(218));
  EXPECT_FALSE(IsRealLine(219));
  EXPECT_FALSE(IsRealLine(278));
  EXPECT_TRUE(IsRealLine(279));
}

class LocaleGuard {
 public:
  // setlocale may overwrite the string it returns on a later call, so the name is copied at once.
  LocaleGuard() : saved_(std::setlocale(LC_ALL, nullptr)) {}
  ~LocaleGuard() { std::setlocale(LC_ALL, saved_.c_str()); }

 private:
  std::string saved_;
};

TEST_F(ConfigFileTest, GermanLocaleWritesAndReadsTheSameBytes) {
  FillStore(store, false);
  ASSERT_FALSE(SaveConfig(store).has_value());
  // The bytes written under the C locale are the reference.
  const std::string inC = ReadBytes("relays.dat");

  LocaleGuard guard;
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
    GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/install-deps.sh adds it)";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  // Proves the locale really formats with a comma; otherwise equal bytes would show nothing.
  ASSERT_STREQ(probe, "0,5") << "the locale should really use a decimal comma";

  ASSERT_FALSE(SaveConfig(store).has_value());
  // Saving under a decimal-comma locale must give the very same bytes, and loading them must still
  // read every real.
  EXPECT_EQ(ReadBytes("relays.dat"), inC);
  FillStore(store, true);
  ASSERT_FALSE(LoadConfig(store, view_).has_value());
  for (int line = 111; line <= 218; ++line)
    ExpectRealLoaded(*std::get<double*>(EntryAt(store, line)), RealValue(line), line);
}

// What the reader makes of a changed pattern file: the message (none when
// empty), how many lines land in the store, and whether the entries after
// them read as zero (the file ended) or keep their contents (it failed).
struct ReaderCase {
  const char* name;
  std::function<std::string(std::vector<std::string>)> file;
  const char* message;
  int landed;
  bool restZero;
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

std::string Join(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
  std::string bytes;
  for (const auto& l : lines) bytes += l + end;
  return bytes;
}

class ConfigReaderTest : public ConfigFileTest, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(ConfigReaderTest, LinesLandInPlaceOrStopAtTheBadValue) {
  const ReaderCase& c = GetParam();
  // The changed pattern file replaces relays.dat and sentinels fill the store, so what was not
  // loaded stays recognisable.
  const std::string bytes = c.file(PatternLines());
  WriteBytes("relays.dat", bytes);
  FillStore(store, true);

  const FileResult result = LoadConfig(store, view_);
  // An empty message means success, which must refresh the view once; a failure must leave it
  // unrefreshed.
  if (*c.message == '\0') {
    EXPECT_FALSE(result.has_value()) << result->text;
    EXPECT_EQ(view_.refreshes, 1);
  } else {
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->text, c.message);
    EXPECT_EQ(view_.refreshes, 0);
  }
  for (int line = 1; line <= kConfigLines; ++line) {
    LineEntry e = EntryAt(store, line);
    const bool fromFile = line <= c.landed;
    if (auto* i = std::get_if<int32_t*>(&e)) {
      // Up to landed the pattern value, after it zero when the file simply ended, or the untouched
      // sentinel when the load stopped at a bad value.
      const int32_t want = fromFile ? IntValue(line) : c.restZero ? 0 : SentinelInt(line);
      EXPECT_EQ(**i, want) << "line " << line;
    }
    if (auto* d = std::get_if<double*>(&e)) {
      if (fromFile)
        ExpectRealLoaded(**d, RealValue(line), line);
      else
        EXPECT_EQ(**d, c.restZero ? 0.0 : SentinelReal(line)) << "line " << line;
    }
  }
  // The port item follows line 1 as soon as it is read.
  if (c.landed >= 1 || c.restZero)
    EXPECT_EQ(view_.selected, std::vector<int>{-1});  // the pattern's port is out of range
  else
    EXPECT_TRUE(view_.selected.empty());
}

std::string HexInteger(int32_t v) {
  // Widened to 64 bits before the sign is split off, so INT32_MIN keeps its magnitude 2147483648
  // and prints as -0x80000000.
  const int64_t wide = v;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s0x%llX", wide < 0 ? "-" : "",
                static_cast<unsigned long long>(wide < 0 ? -wide : wide));
  return buf;
}

// Blank lines do not count, leading blanks and words after a value are ignored (even 1,5 after a
// blank), and lines past 314 are never read; a file that ends early zeros the rest.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigReaderTest,
    ::testing::Values(
        ReaderCase{"AsWritten", [](auto l) { return Join(l); }, "", 314, false},
        ReaderCase{"LfOnly", [](auto l) { return Join(l, "\n"); }, "", 314, false},
        ReaderCase{"NoFinalLineEnd",
                   [](auto l) {
                     std::string b = Join(l);
                     return b.substr(0, b.size() - 2);
                   },
                   "", 314, false},
        ReaderCase{"BlankLinesAndLeadingBlanksSkipped",
                   [](auto l) {
                     for (auto& s : l) s = " \t" + s;
                     l.insert(l.begin() + 150, {"", "   \t", ""});
                     l.insert(l.begin() + 1, "");
                     return Join(l);
                   },
                   "", 314, false},
        ReaderCase{"WordsAfterTheValueIgnored",
                   [](auto l) {
                     for (auto& s : l) s += " and more words, 1,5";
                     return Join(l);
                   },
                   "", 314, false},
        ReaderCase{"HexadecimalIntegers",
                   [](auto l) {
                     for (int line = 1; line <= kConfigLines; ++line)
                       if (line != 2 && !IsRealLine(line)) l[line - 1] = HexInteger(IntValue(line));
                     return Join(l);
                   },
                   "", 314, false},
        ReaderCase{"LinesAfterTheLastIgnored",
                   [](auto l) { return Join(l) + "Unsinn\r\n1,5\r\n"; }, "", 314, false},
        ReaderCase{"HundredLinesThenZeros",
                   [](auto l) {
                     l.resize(100);
                     return Join(l);
                   },
                   "", 100, true},
        ReaderCase{"EmptyFileAllZeros", [](auto) { return std::string(); }, "", 0, true},
        ReaderCase{"BlanksOnlyAllZeros", [](auto) { return std::string(" \r\n\t\r\n\r\n"); }, "", 0,
                   true},
        ReaderCase{"CommaDecimal",
                   [](auto l) {
                     for (int line = 150; line <= kConfigLines; ++line)
                       if (IsRealLine(line)) l[line - 1][2] = ',';
                     return Join(l);
                   },
                   kMalformed, 149, false},
        ReaderCase{"IntegerAboveThirtyTwoBits",
                   [](auto l) {
                     l[39] = "2147483648";
                     return Join(l);
                   },
                   kMalformed, 39, false},
        ReaderCase{"IntegerBelowThirtyTwoBits",
                   [](auto l) {
                     l[39] = "-2147483649";
                     return Join(l);
                   },
                   kMalformed, 39, false},
        ReaderCase{"RealOnAnIntegerLine",
                   [](auto l) {
                     l[230] = "1.5";
                     return Join(l);
                   },
                   kMalformed, 230, false},
        ReaderCase{"LineTwoMalformed",
                   [](auto l) {
                     l[1] = "zwei";
                     return Join(l);
                   },
                   kMalformed, 1, false},
        ReaderCase{"PortNumberMalformed",
                   [](auto l) {
                     l[0] = "COM1";
                     return Join(l);
                   },
                   kMalformed, 0, false},
        ReaderCase{"RealTooLarge",
                   [](auto l) {
                     l[299] = "1e999";
                     return Join(l);
                   },
                   kMalformed, 299, false},
        ReaderCase{"RealNotANumber",
                   [](auto l) {
                     l[120] = "NaN";
                     return Join(l);
                   },
                   kMalformed, 120, false},
        ReaderCase{"ValueLongerThanAnyNumber",
                   [](auto l) {
                     // Seventy thousand zeros and a 5 spell the number 5, yet a value this long is
                     // refused.
                     l[9] = std::string(70000, '0') + "5";
                     return Join(l);
                   },
                   kMalformed, 9, false}),
    [](const auto& info) { return std::string(info.param.name); });

class PortItemTest : public ConfigFileTest,
                     public ::testing::WithParamInterface<std::pair<const char*, int>> {};

TEST_P(PortItemTest, LineOneSelectsItsItemOrNone) {
  WriteBytes("relays.dat", std::string(GetParam().first) + "\r\n");
  ASSERT_FALSE(LoadConfig(store, view_).has_value());
  // Port n selects item n - 1 for 1 to 8; any other number, the 32-bit ends included, selects -1.
  EXPECT_EQ(view_.selected, std::vector<int>{GetParam().second});
}

INSTANTIATE_TEST_SUITE_P(Table, PortItemTest,
                         ::testing::Values(std::pair("1", 0), std::pair("8", 7), std::pair("0", -1),
                                           std::pair("9", -1), std::pair("-2147483648", -1),
                                           std::pair("2147483647", -1)));

TEST_F(ConfigFileTest, UnopenableFileLoadsDefaultsAndKeepsThePortNumber) {
  FakeClock clock;
  // The clock's first value comes back as the default program date, and 14 * 3600 * 1000 as the
  // time 14:00:00.
  clock.Set({46367, 14 * 3600 * 1000});
  SetClock(&clock);
  // A missing file, an empty name, a folder, a missing folder and two devices all load defaults
  // without a message.
  std::filesystem::create_directory("afolder.dat");
  // A device is never read, nor even opened: /dev/zero would be endless.
  for (const char* name : {"missing.dat", "", "afolder.dat", "nofolder/x.dat", "/dev/zero", "/dev/null"}) {
    SCOPED_TRACE(name);
    FillStore(store, true);
    store.PortNumber = 3;
    store.ConfigName = name;
    // A fresh view for each name, so selections and refreshes are counted per name.
    view_ = FakeConfigView{};
    EXPECT_FALSE(LoadConfig(store, view_).has_value());
    // The port is kept and nothing is selected, yet the view is refreshed once; integers fall to
    // 0, dates and times to the clock's.
    EXPECT_EQ(store.PortNumber, 3);
    EXPECT_TRUE(view_.selected.empty());
    EXPECT_EQ(view_.refreshes, 1);
    EXPECT_EQ(store.Modes(2), 0);
    EXPECT_EQ(store.IntTable[7][4], 0);
    EXPECT_EQ(store.SecondsTimer[5].Elapsed, 0);
    EXPECT_EQ(store.MaxMinutes[0][2], 0);
    EXPECT_EQ(store.ProgramDate(4, 1), 46367.0);
    EXPECT_EQ(TimeText(store.ProgramEnd(0, 0)), "14:00:00");
    EXPECT_EQ(TimeText(store.WindowStart[5][2]), "14:00:00");
  }
  // Unhooks the fake clock before it goes out of scope.
  SetClock(nullptr);
}

TEST_F(ConfigFileTest, ReadErrorIsReportedNotTakenForTheEnd) {
  // Reading this process's memory at address 0 fails with EIO; a reader that
  // took the failure for the end of the file would load zeros silently.
  store.ConfigName = "/proc/self/mem";
  // Skipped where /proc/self/mem is absent or not readable.
  if (access(store.ConfigName.c_str(), R_OK) != 0) GTEST_SKIP() << "no /proc/self/mem here";
  FillStore(store, true);
  const FileResult result = LoadConfig(store, view_);
  ASSERT_TRUE(result.has_value());
  // The message carries errno 5 after its label, and nothing reaches the store, not even the port.
  EXPECT_EQ(result->text, "E/A-Fehler 5");
  EXPECT_EQ(view_.refreshes, 0);
  EXPECT_EQ(store.PortNumber, SentinelInt(1));
}

TEST_F(ConfigFileTest, JunkAndEndlessLinesNeitherCrashNorHang) {
  // A fixed seed keeps the junk the same on every run.
  std::mt19937 random(7);
  const std::string numberish = "0123456789+-.eE$xX ,\t\r\n";
  // 3 << 20 is 3 MiB; the endless cases use 8 MiB.
  std::string anyBytes(3 << 20, '\0');
  std::string numberBytes(3 << 20, '\0');
  for (char& c : anyBytes) c = static_cast<char>(random());
  for (char& c : numberBytes) c = numberish[random() % numberish.size()];

  struct Junk {
    const char* name;
    std::string bytes;
    bool fails;
  };
  // Random bytes and random number characters meet a bad value and one 8 MiB value is too long,
  // while a value followed by endless words, or endless blanks, reads as a file that ended.
  const Junk junk[] = {
      {"random bytes", anyBytes, true},
      {"random number characters", numberBytes, true},
      {"one endless value", std::string(8 << 20, '7'), true},
      {"a value, then an endless line", "5 " + std::string(8 << 20, 'x'), false},
      {"blanks without end", std::string(8 << 20, ' '), false},
  };
  for (const Junk& j : junk) {
    SCOPED_TRACE(j.name);
    WriteBytes("relays.dat", j.bytes);
    const auto start = std::chrono::steady_clock::now();
    const FileResult result = LoadConfig(store, view_);
    // Each load must finish within 20 seconds, which catches a reader that hangs or crawls.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(result.has_value(), j.fails);
    if (result) {
      EXPECT_EQ(result->text, kMalformed);
    }
  }
  // Checked after the last case, whose blanks load as an empty file and zero the port.
  EXPECT_EQ(store.PortNumber, 0);  // the blanks read as an empty file
}

// A configuration may be a pipe whose writer starts before or after the
// load; the load takes what the writer gives up to its hang-up.
struct PipeCase {
  const char* name;
  // How long the writer waits before opening its end.
  std::chrono::milliseconds writerAfter;
  // When false the writer sends no bytes, so the load sees an empty file.
  bool writesTheFile;
  int32_t port;
};

void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.name; }

class PipeTest : public ConfigFileTest, public ::testing::WithParamInterface<PipeCase> {};

TEST_P(PipeTest, LoadsWhatTheWriterGives) {
  const PipeCase& c = GetParam();
  FillStore(store, false);
  store.PortNumber = 5;
  ASSERT_FALSE(SaveConfig(store).has_value());
  // The saved pattern, with port 5, is what the writer sends.
  const std::string bytes = c.writesTheFile ? ReadBytes("relays.dat") : std::string();
  store.ConfigName = "held.dat";
  // A named pipe takes the place of the file.
  ASSERT_EQ(mkfifo("held.dat", 0600), 0);
  FillStore(store, true);

  std::thread writer([&] {
    std::this_thread::sleep_for(c.writerAfter);
    const int fd = open("held.dat", O_WRONLY | O_CLOEXEC);  // waits for the load's open
    if (fd < 0) return;
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  });
  const FileResult result = LoadConfig(store, view_);
  writer.join();
  // Whether the writer comes first, 300 ms late or hangs up at once, the pipe loads like a file:
  // the full pattern, or zeros and port 0 for no bytes.
  ASSERT_FALSE(result.has_value()) << result->text;
  EXPECT_EQ(store.PortNumber, c.port);
  EXPECT_EQ(store.IntTable[7][4], c.writesTheFile ? IntValue(3 + 6 * 7 + 4) : 0);
  EXPECT_EQ(view_.refreshes, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PipeTest,
    ::testing::Values(PipeCase{"WriterFirst", std::chrono::milliseconds(0), true, 5},
                      PipeCase{"WriterLater", std::chrono::milliseconds(300), true, 5},
                      PipeCase{"WriterHangsUpAtOnce", std::chrono::milliseconds(0), false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A pipe fed without end (here with zeros, all of them blanks to the reader)
// ends the load with an error once the read bound is passed.
TEST_F(ConfigFileTest, AnEndlessPipeEndsTheLoadWithAnError) {
  ASSERT_EQ(mkfifo("endless.dat", 0600), 0);
  store.ConfigName = "endless.dat";
  FillStore(store, true);
  // With SIGPIPE ignored, a write after the load closes its end fails with an error instead of
  // ending the process, which stops the writer's loop.
  const auto previous = signal(SIGPIPE, SIG_IGN);
  std::thread writer([] {
    const int fd = open("endless.dat", O_WRONLY | O_CLOEXEC);
    const std::string zeros(64 * 1024, '\0');
    while (fd >= 0 && write(fd, zeros.data(), zeros.size()) > 0) {
    }
    if (fd >= 0) close(fd);
  });
  const FileResult result = LoadConfig(store, view_);
  writer.join();
  signal(SIGPIPE, previous);
  ASSERT_TRUE(result.has_value());
  // The read bound ends the load with errno EFBIG after the label, and the store keeps its
  // sentinels.
  EXPECT_EQ(result->text, "E/A-Fehler " + std::to_string(EFBIG));
  EXPECT_EQ(view_.refreshes, 0);
  EXPECT_EQ(store.PortNumber, SentinelInt(1));
}

// A pipe that nobody writes is given up after the wait, not read as an
// empty file (a pipe without a writer reads as its end at once).
TEST(ValueReaderTest, APipeWithoutAWriterTimesOut) {
  TempFolder folder;
  ASSERT_EQ(mkfifo("silent", 0600), 0);
  // O_NONBLOCK lets the open return though no writer exists.
  const int fd = open("silent", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // With no writer ever, Next must report a read error with ETIMEDOUT once the given wait of 200
  // passes, not the end of the file.
  ValueReader reader(fd, 200);
  EXPECT_EQ(reader.Next(), ValueReader::Status::ReadError);
  EXPECT_EQ(reader.Error(), ETIMEDOUT);
}

}  // namespace
}  // namespace quibrano

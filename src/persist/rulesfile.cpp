#include "rulesfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

#include "boundedread.h"
#include "datetime.h"
#include "replacefile.h"

namespace quibrano {
namespace {

constexpr size_t kMaxLine = 64 * 1024;
constexpr size_t kMaxBytes = 1024 * 1024;

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string Echo(std::string_view value) {
  return value.size() <= 64 ? std::string(value) : std::string(value.substr(0, 64)) + "...";
}

std::optional<int> Digits(std::string_view text, size_t count) {
  if (text.size() != count) return std::nullopt;
  int value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// "hh:mm:ss" or "hh:mm", 24-hour.
std::optional<int32_t> ParseClock(std::string_view text) {
  if (text.size() != 5 && text.size() != 8) return std::nullopt;
  if (text[2] != ':' || (text.size() == 8 && text[5] != ':')) return std::nullopt;
  const auto h = Digits(text.substr(0, 2), 2);
  const auto m = Digits(text.substr(3, 2), 2);
  const auto s = text.size() == 8 ? Digits(text.substr(6, 2), 2) : std::optional<int>(0);
  if (!h || !m || !s || *h > 23 || *m > 59 || *s > 59) return std::nullopt;
  return (*h * 60 + *m) * 60 + *s;
}

// "sunset -00:30", "sunrise +01:15", "sunset".
std::optional<SunOffset> ParseSunTime(std::string_view text) {
  SunOffset result;
  if (text.substr(0, 7) == "sunrise") {
    text.remove_prefix(7);
  } else if (text.substr(0, 6) == "sunset") {
    result.sunset = true;
    text.remove_prefix(6);
  } else {
    return std::nullopt;
  }
  text = Trim(text);
  if (text.empty()) return result;
  if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':') return std::nullopt;
  const auto h = Digits(text.substr(1, 2), 2);
  const auto m = Digits(text.substr(4, 2), 2);
  if (!h || !m || *m > 59) return std::nullopt;
  const int32_t size = (*h * 60 + *m) * 60;
  if (size > kMaxSunOffset) return std::nullopt;
  result.offset = text[0] == '-' ? -size : size;
  return result;
}

// "2026-12-24"
std::optional<int64_t> ParseDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto y = Digits(text.substr(0, 4), 4);
  const auto m = Digits(text.substr(5, 2), 2);
  const auto d = Digits(text.substr(8, 2), 2);
  if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
  const int64_t day = DaysFromCivil({*y, *m, *d});
  const CivilDate back = CivilFromDays(day);
  if (back.month != *m || back.day != *d) return std::nullopt;  // 2026-02-30
  return day;
}

std::string TwoDigits(int n) { return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10); }

std::string DateText(int64_t day) {
  const CivilDate d = CivilFromDays(day);
  std::string year = std::to_string(d.year);
  while (year.size() < 4) year.insert(year.begin(), '0');
  return year + "-" + TwoDigits(d.month) + "-" + TwoDigits(d.day);
}

std::string ClockText(int32_t s) { return TwoDigits(s / 3600) + ":" + TwoDigits(s / 60 % 60) + ":" + TwoDigits(s % 60); }

std::string OffsetText(const SunOffset& o) {
  const int32_t size = o.offset < 0 ? -o.offset : o.offset;
  return std::string(o.sunset ? "sunset " : "sunrise ") + (o.offset < 0 ? "-" : "+") + TwoDigits(size / 3600) + ":" +
         TwoDigits(size / 60 % 60);
}

class Reader {
 public:
  Reader(std::string name, bool placeKnown, RulesRead& out, size_t firstLine)
      : name_(std::move(name)), placeKnown_(placeKnown), out_(out), firstLine_(firstLine) {}

  void Line(size_t number, std::string_view raw) {
    line_ = number;
    if (raw.size() > kMaxLine) return Warn("a line longer than 64 KiB; ignored");
    const std::string_view text = Trim(raw);
    if (text.empty() || text.front() == '#' || text.front() == ';') return;
    if (text.front() == '[') return Section(text);
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) return Problem("\"" + Echo(text) + "\" is not a key = value line");
    const std::string_view key = Trim(text.substr(0, eq));
    const std::string_view value = Trim(text.substr(eq + 1));
    if (section_ == Kind::Holidays) return Holiday(key, value);
    if (section_ == Kind::Program) return ProgramKey(key, value);
    Warn("\"" + Echo(text) + "\" outside a known section; ignored");
  }

  void Finish() {
    CloseProgram();
  }

 private:
  enum class Kind { None, Program, Holidays, Unknown };

  void Warn(const std::string& what) {
    out_.warnings.push_back(name_ + ":" + std::to_string(firstLine_ - 1 + line_) + ": " + what);
  }

  // A fault in the current section: a program keeps its stored times.
  void Problem(const std::string& what) {
    if (section_ == Kind::Program) {
      bad_ = true;
      return Warn(what + "; relay " + std::to_string(r_ + 1) + " program " + std::to_string(p_ + 1) +
                  " keeps its stored times");
    }
    Warn(what + "; ignored");
  }

  void Section(std::string_view text) {
    CloseProgram();
    if (text.back() != ']') {
      section_ = Kind::Unknown;
      return Warn("\"" + Echo(text) + "\" is not a section header; its keys ignored");
    }
    const std::string_view inner = Trim(text.substr(1, text.size() - 2));
    if (inner == "holidays") {
      section_ = Kind::Holidays;
      return;
    }
    // "relay R program P"
    if (inner.size() == 17 && inner.substr(0, 6) == "relay " && inner.substr(7, 9) == " program " &&
        inner[6] >= '1' && inner[6] <= '6' && inner[16] >= '1' && inner[16] <= '6') {
      section_ = Kind::Program;
      r_ = inner[6] - '1';
      p_ = inner[16] - '1';
      rule_ = ProgramSunRule{};
      bad_ = false;
      sectionLine_ = line_;
      return;
    }
    section_ = Kind::Unknown;
    Warn("unknown section [" + Echo(inner) + "]; its keys ignored");
  }

  void CloseProgram() {
    if (section_ != Kind::Program) return;
    section_ = Kind::None;
    if (bad_) return;
    for (const SunTimeRule* t : {&rule_.start, &rule_.end}) {
      if (t->notBefore && t->notAfter && *t->notBefore > *t->notAfter) {
        line_ = sectionLine_;
        return Warn("a not_before later than its not_after; relay " + std::to_string(r_ + 1) + " program " +
                    std::to_string(p_ + 1) + " keeps its stored times");
      }
    }
    if (rule_.FollowsSun() && !placeKnown_) {
      line_ = sectionLine_;
      return Warn("relay " + std::to_string(r_ + 1) + " program " + std::to_string(p_ + 1) +
                  " follows the sun, but quibrano.conf has no [location] latitude and longitude; it keeps its "
                  "stored times");
    }
    out_.rules.programs[r_][p_] = rule_;
  }

  void ProgramKey(std::string_view key, std::string_view value) {
    const auto bad = [&](const std::string& expected) {
      Problem(std::string(key) + "=" + Echo(value) + " is not " + expected);
    };
    if (key == "start" || key == "end") {
      const auto sun = ParseSunTime(value);
      if (!sun) return bad("sunrise or sunset with an offset from -" + MaxSunOffsetText() + " to +" + MaxSunOffsetText() + " (\"sunset -00:30\")");
      (key == "start" ? rule_.start : rule_.end).follow = sun;
    } else if (key == "start_not_before" || key == "start_not_after" || key == "end_not_before" ||
               key == "end_not_after") {
      const auto clock = ParseClock(value);
      if (!clock) return bad("a time hh:mm:ss");
      SunTimeRule& t = key.substr(0, 5) == "start" ? rule_.start : rule_.end;
      (key.ends_with("before") ? t.notBefore : t.notAfter) = clock;
    } else if (key == "twilight") {
      if (const auto t = TwilightNamed(value)) {
        rule_.twilight = *t;
        return;
      }
      bad("official, civil, nautical or astronomical");
    } else {
      Problem("unknown key " + Echo(key));
    }
  }

  void Holiday(std::string_view key, std::string_view value) {
    const size_t dots = key.find("..");
    const auto first = ParseDate(Trim(key.substr(0, dots)));
    const auto last = dots == std::string_view::npos ? first : ParseDate(Trim(key.substr(dots + 2)));
    if (!first || !last || *last < *first)
      return Warn("\"" + Echo(key) + "\" is not a date yyyy-mm-dd or a range yyyy-mm-dd..yyyy-mm-dd; ignored");
    uint8_t relays = 0;
    std::string_view rest = value;
    while (!(rest = Trim(rest)).empty()) {
      const size_t blank = rest.find_first_of(" \t,");
      const std::string_view word = rest.substr(0, blank);
      if (word.size() != 1 || word[0] < '1' || word[0] > '6')
        return Warn("\"" + Echo(value) + "\" is not a list of relays 1 to 6; ignored");
      relays |= static_cast<uint8_t>(1u << (word[0] - '1'));
      rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    if (relays == 0) return Warn("holiday without relays; ignored");
    out_.rules.holidays.push_back({*first, *last, relays});
  }

  std::string name_;
  bool placeKnown_;
  RulesRead& out_;
  size_t firstLine_;
  size_t line_ = 0;
  size_t sectionLine_ = 0;
  Kind section_ = Kind::None;
  int r_ = 0;
  int p_ = 0;
  ProgramSunRule rule_;
  bool bad_ = false;
};

void ReadLines(std::string_view bytes, const std::string& name, bool placeKnown, size_t firstLine, RulesRead& out) {
  Reader reader(name, placeKnown, out, firstLine);
  std::string_view rest = bytes;
  for (size_t number = 1; !rest.empty(); ++number) {
    const size_t lf = rest.find('\n');
    reader.Line(number, rest.substr(0, lf));
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  }
  reader.Finish();
}

}  // namespace

RulesRead ReadRulesText(std::string_view bytes, const std::string& name, bool placeKnown, size_t firstLine) {
  RulesRead out;
  out.found = true;
  ReadLines(bytes, name, placeKnown, firstLine, out);
  return out;
}

std::string RulesFileName(const std::string& configName) { return configName + ".rules"; }

RulesRead ReadRulesFile(const std::string& path, bool placeKnown) {
  RulesRead out;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) out.warnings.push_back(path + ": cannot be read (" + std::strerror(errno) + "); no rules");
    return out;
  }
  out.found = true;
  if (!S_ISREG(st.st_mode)) {
    out.warnings.push_back(path + ": is not a regular file; no rules");
    return out;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    out.warnings.push_back(path + ": cannot be read (" + std::strerror(errno) + "); no rules");
    return out;
  }
  // A read that fails keeps what came before it, as a short file.
  BoundedBytes read = ReadBounded(fd, kMaxBytes);
  const bool tooBig = read.larger;
  if (tooBig) KeepWholeLines(read.bytes);
  ReadLines(read.bytes, path, placeKnown, 1, out);
  if (tooBig) out.warnings.push_back(path + ": larger than 1 MiB; the rest is ignored");
  // What was left out must survive the next save over the file.
  if (out.warnings.empty())
    UnmarkForBackup(fd);
  else
    MarkForBackup(fd);
  close(fd);
  return out;
}

std::string RulesText(const SunRules& rules) {
  std::string text = "# Sun times and holidays of the timer programs.\n";
  for (int r = 0; r < 6; ++r) {
    for (int p = 0; p < 6; ++p) {
      const ProgramSunRule& rule = rules.programs[r][p];
      if (!rule.FollowsSun()) continue;
      text += "\n[relay " + std::to_string(r + 1) + " program " + std::to_string(p + 1) + "]\n";
      for (const auto& [name, t] : {std::pair<const char*, const SunTimeRule&>{"start", rule.start},
                                    std::pair<const char*, const SunTimeRule&>{"end", rule.end}}) {
        if (!t.follow) continue;
        text += std::string(name) + " = " + OffsetText(*t.follow) + "\n";
        if (t.notBefore) text += std::string(name) + "_not_before = " + ClockText(*t.notBefore) + "\n";
        if (t.notAfter) text += std::string(name) + "_not_after = " + ClockText(*t.notAfter) + "\n";
      }
      if (rule.twilight != Twilight::Official) text += std::string("twilight = ") + TwilightName(rule.twilight) + "\n";
    }
  }
  if (!rules.holidays.empty()) {
    text += "\n[holidays]\n";
    for (const HolidayRange& h : rules.holidays) {
      text += DateText(h.first);
      if (h.last != h.first) text += ".." + DateText(h.last);
      text += " =";
      for (int r = 0; r < 6; ++r)
        if ((h.relays >> r) & 1u) text += " " + std::to_string(r + 1);
      text += "\n";
    }
  }
  return text;
}

FileResult SaveRules(const Tables& store, std::string* note) {
  if (store.ConfigName.empty()) return std::nullopt;  // the configuration's own save reports it
  const std::string path = RulesFileName(store.ConfigName);
  struct stat st {};
  if (store.Rules.Empty() && lstat(path.c_str(), &st) != 0) return std::nullopt;
  return ReplaceFile(path, RulesText(store.Rules), FileAccess::Shared, note);
}

}  // namespace quibrano

/*
 * Writes a settings backup as plain text and reads one back, refusing it at the first thing wrong.
 * A backup is a header line, a "version" line, four sections in a fixed order (configuration,
 * rules, captions, location), each under a "=== name, N lines" marker, and a closing "=== end"
 * line. BackupText assembles it from the store with ConfigText, RulesText and WithLocation.
 * ReadBackup caps the size, then a Reader walks the lines with a LineCursor, collecting every
 * section's lines before any is parsed. The first failure fills BackupRead::fault with the file
 * name, the line and the section, and reading stops there.
 */
#include "backupfile.h"

#include <charconv>
#include <optional>
#include <vector>

#include "configfile.h"
#include "extensionsettings.h"
#include "locationsection.h"
#include "rulesfile.h"
#include "settingsfile.h"

namespace quibrano {
namespace {

// The exact first line this reader takes; any other line beginning with kHeaderStart is recognised
// as another format and refused by name.
constexpr std::string_view kHeader = "Quibrano backup, format 1";
constexpr std::string_view kHeaderStart = "Quibrano backup, format ";
constexpr std::string_view kVersion = "version ";
constexpr std::string_view kMarker = "=== ";
constexpr std::string_view kEnd = "=== end";
// Must match the eight entries of the captions array that BackupText writes.
constexpr size_t kCaptions = 8;

// A piece of a foreign file as a person can read it in a message.
std::string Shown(std::string_view text) {
  // At most 48 bytes are shown, control bytes and DEL as "?", and "..." follows when the text was
  // longer.
  std::string out;
  for (const char c : text.substr(0, 48)) out += static_cast<unsigned char>(c) < 32 || c == 127 ? '?' : c;
  return text.size() > 48 ? out + "..." : out;
}

// Splits at LF without removing CR; "a\n\nb" gives "a", "", "b", a final LF adds no empty line,
// and empty text gives no lines.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    lines.push_back(text.substr(0, lf));
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
  }
  return lines;
}

void AddSection(std::string& out, const char* name, const std::vector<std::string_view>& lines) {
  // For example "=== rules, 3 lines" followed by the three lines, each ending in LF; a line
  // holding an LF would break the count, which is why BackupText refuses such captions.
  out += std::string(kMarker) + name + ", " + std::to_string(lines.size()) + " lines\n";
  for (const std::string_view line : lines) {
    out += line;
    out += '\n';
  }
}

// The backup's lines, one after the other, each without its line end (a
// CR before the LF goes too, so a file that passed through a CR LF editor
// still reads).
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : rest_(text) {}

  // nullopt at the end; cut is set when the last line has no line end.
  std::optional<std::string_view> Next() {
    // Number counts the lines handed out, so after the first call it is 1, the header's line.
    if (rest_.empty()) return std::nullopt;
    ++number_;
    const size_t lf = rest_.find('\n');
    std::string_view line = rest_.substr(0, lf);
    // Only the final line can lack an LF, so cut is set at most once, together with reaching the
    // end.
    if (lf == std::string_view::npos) {
      cut_ = true;
      rest_ = {};
    } else {
      rest_.remove_prefix(lf + 1);
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }
  size_t Number() const { return number_; }
  bool Cut() const { return cut_; }
  bool AtEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
  size_t number_ = 0;
  bool cut_ = false;
};

struct Section {
  // One past the marker line's number, so body line i is backup line firstLine + i.
  size_t firstLine = 0;  // of the body, in the backup
  std::vector<std::string_view> lines;
  std::string Joined() const {
    std::string text;
    for (const std::string_view line : lines) {
      text += line;
      text += '\n';
    }
    return text;
  }
};

class Reader {
 public:
  Reader(std::string_view text, std::string name, BackupRead& out)
      : text_(text), lines_(text), name_(std::move(name)), out_(out) {}

  bool Read() {
    const auto first = lines_.Next();
    if (!first || (*first != kHeader && !first->starts_with(kHeaderStart)))
      return Fault(0, {}, "is not a Quibrano backup (it begins \"" + Shown(first.value_or("")) + "\")");
    if (*first != kHeader)
      return Fault(1, {}, "a backup in format " + Shown(first->substr(kHeaderStart.size())) +
                              ", which this program does not read (it reads format 1)");
    // A missing final LF is reported at the last line, whose number is the count of lines Lines
    // finds, the partial one included.
    if (!text_.ends_with('\n'))
      return Fault(Lines(text_).size(), {}, "the file ends inside this line: it was cut short");
    const auto version = lines_.Next();
    // "version " with nothing after it counts as missing.
    if (!version || !version->starts_with(kVersion) || version->size() == kVersion.size())
      return Fault(2, {}, "no \"version\" line after the first line");
    out_.version = std::string(version->substr(kVersion.size()));

    Section config, rules, captions, location;
    // Configuration must have exactly kConfigurationLines lines and captions exactly kCaptions;
    // rules is bounded only by the byte cap, and location takes at most two lines.
    if (!ReadSection("configuration", kConfigurationLines, kConfigurationLines, config)) return false;
    if (!ReadSection("rules", 0, kMaxBackupBytes, rules)) return false;
    if (!ReadSection("captions", kCaptions, kCaptions, captions)) return false;
    if (!ReadSection("location", 0, 2, location)) return false;
    const auto end = lines_.Next();
    if (!end || lines_.Cut()) return Fault(lines_.Number(), {}, "the file ends before its end line: it was cut short");
    if (*end != kEnd) return Fault(lines_.Number(), {}, "\"" + Shown(*end) + "\" where the end line belongs");
    // Any byte after the end line is refused, reported at the line that follows it.
    if (!lines_.AtEnd()) return Fault(lines_.Number() + 1, {}, "text after the end line");

    // Location comes first because Rules is told whether a location is set; the && chain stops at
    // the first section that fails.
    return Location(location) && Configuration(config) && Rules(rules) && Captions(captions);
  }

 private:
  // "=== name, N lines" and its N lines.
  bool ReadSection(const std::string& name, size_t least, size_t most, Section& section) {
    const auto marker = lines_.Next();
    const size_t at = lines_.Number();
    if (!marker || lines_.Cut()) return Fault(at, name, "the file ends where this section begins: it was cut short");
    const std::string begin = std::string(kMarker) + name + ", ";
    // With "=== rules, 12 lines", count is "12 lines" and n becomes 12; a wrong name, a sign, or
    // anything after " lines", even a blank, is refused.
    const std::string_view count = marker->starts_with(begin) ? marker->substr(begin.size()) : std::string_view();
    size_t n = 0;
    const auto [ptr, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
    if (count.empty() || ec != std::errc() || std::string_view(ptr, count.data() + count.size() - ptr) != " lines")
      return Fault(at, name, "\"" + Shown(*marker) + "\" stands where \"" + begin + "N lines\" belongs");
    // Variable sections have least 0, so for them only the upper bound produces the "at most"
    // message.
    if (n < least || n > most)
      return Fault(at, name,
                   least == most ? "has " + std::to_string(n) + " lines; it must have " + std::to_string(least)
                                 : "has " + std::to_string(n) + " lines; at most " + std::to_string(most));
    section.firstLine = at + 1;
    for (size_t i = 0; i < n; ++i) {
      const auto line = lines_.Next();
      if (!line || lines_.Cut())
        return Fault(lines_.Number(), name,
                     "the file ends after " + std::to_string(i) + " of the section's " + std::to_string(n) +
                         " lines: it was cut short");
      section.lines.push_back(*line);
    }
    return true;
  }

  // The readers' warnings read "name:line: what; what a load does about
  // it". A restore refuses instead, so the last part is left out.
  bool FaultFromWarning(const std::string& warning, const std::string& section, size_t sectionLine) {
    std::string_view rest = warning;
    size_t line = sectionLine;
    if (rest.starts_with(name_ + ":")) {
      rest.remove_prefix(name_.size() + 1);
      size_t n = 0;
      const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
      if (ec == std::errc() && ptr != rest.data() && *ptr == ':') {
        line = n;
        rest.remove_prefix(static_cast<size_t>(ptr - rest.data()) + 1);
      }
    }
    while (rest.starts_with(" ")) rest.remove_prefix(1);
    // rfind drops only the last "; " clause, so earlier semicolons in the description stay.
    if (const size_t semicolon = rest.rfind("; "); semicolon != std::string_view::npos) rest = rest.substr(0, semicolon);
    return Fault(line, section, std::string(rest));
  }

  bool Location(const Section& section) {
    // A "[" line would open another section in the text built below, so it is refused before
    // parsing.
    for (size_t i = 0; i < section.lines.size(); ++i)
      if (section.lines[i].starts_with("["))
        return Fault(section.firstLine + i, "location", "a section header inside the location");
    // Read as quibrano.conf's own [location] is read; the section's marker
    // line stands for the header.
    const ExtensionSettingsRead read =
        ReadExtensionSettingsText("[location]\n" + section.Joined(), name_, section.firstLine - 1);
    if (!read.warnings.empty()) return FaultFromWarning(read.warnings.front(), "location", section.firstLine - 1);
    // A non-empty section must yield a location; an empty one sets Location to nullopt just below.
    if (!section.lines.empty() && !read.settings.location)
      return Fault(section.firstLine, "location", "latitude and longitude are not both given");
    out_.store.Location = read.settings.location;
    return true;
  }

  bool Configuration(const Section& section) {
    // The section's text is read with out_.store passed in.
    const ConfigTextRead read = ReadConfigText(section.Joined(), out_.store);
    if (read.error) {
      const size_t line = section.firstLine + read.line - 1;
      return Fault(line, "configuration",
                   "line " + std::to_string(read.line) + " of the section, \"" + Shown(read.value) +
                       "\", is not a number (" + read.error->text + ")");
    }
    // A blank line still counts as a value, so fewer values than lines means some line was not
    // taken as one.
    if (read.values != kConfigurationLines)
      return Fault(section.firstLine, "configuration",
                   "holds " + std::to_string(read.values) + " values in its " + std::to_string(kConfigurationLines) +
                       " lines; a blank line stands for a value");
    return true;
  }

  bool Rules(const Section& section) {
    // section.firstLine goes along so that warnings name lines of the backup; only the first
    // warning becomes the fault.
    RulesRead read = ReadRulesText(section.Joined(), name_, out_.store.Location.has_value(), section.firstLine);
    if (!read.warnings.empty()) return FaultFromWarning(read.warnings.front(), "rules", section.firstLine - 1);
    out_.store.Rules = std::move(read.rules);
    return true;
  }

  bool Captions(const Section& section) {
    // ReadSection has already ensured exactly kCaptions lines, so i stays within them.
    for (size_t i = 0; i < kCaptions; ++i) {
      if (section.lines[i].size() > kMaxSettingsLine)
        return Fault(section.firstLine + i, "captions", "a caption longer than " + std::to_string(kMaxSettingsLine) + " bytes");
      out_.captions[i] = std::string(section.lines[i]);
    }
    return true;
  }

  // "name:57 ([rules]): what", "name:1: what", "name: what".
  bool Fault(size_t line, const std::string& section, const std::string& what) {
    out_.fault = name_;
    if (line > 0) out_.fault += ":" + std::to_string(line);
    if (!section.empty()) out_.fault += " ([" + section + "])";
    out_.fault += (line > 0 || !section.empty() ? ": " : " ") + what;
    return false;
  }

  std::string_view text_;
  LineCursor lines_;
  std::string name_;
  BackupRead& out_;
};

}  // namespace

BackupWritten BackupText(const Store& store, const std::array<std::string, 8>& captions, const std::string& version) {
  BackupWritten out;
  for (const std::string& caption : captions) {
    // A line break would split one caption into two lines and shift every later line of the
    // backup.
    if (caption.find('\n') != std::string::npos) {
      out.problem = "a caption holds a line break";
      return out;
    }
  }
  std::string text = std::string(kHeader) + "\n" + std::string(kVersion) + version + "\n";
  const std::string config = ConfigText(store);
  std::vector<std::string_view> configLines;
  for (std::string_view line : Lines(config)) {
    // CRs are removed because the reader strips them, so the configuration lines come back
    // identical.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    configLines.push_back(line);
  }
  AddSection(text, "configuration", configLines);
  const std::string rules = RulesText(store.Rules);
  AddSection(text, "rules", Lines(rules));
  AddSection(text, "captions", std::vector<std::string_view>(captions.begin(), captions.end()));
  // The keys as quibrano.conf gets them, without the section's header.
  const std::string location = WithLocation("", store.Location);
  std::vector<std::string_view> locationLines = Lines(location);
  // WithLocation's text begins with the [location] header, whose place the section marker takes in
  // the backup.
  if (!locationLines.empty()) locationLines.erase(locationLines.begin());
  AddSection(text, "location", locationLines);
  text += std::string(kEnd) + "\n";
  // The same cap ReadBackup applies, so a backup that is written is never too large to restore.
  if (text.size() > kMaxBackupBytes) {
    out.problem = "the backup would be " + std::to_string(text.size()) + " bytes, more than the " +
                  std::to_string(kMaxBackupBytes) + " a restore takes";
    return out;
  }
  out.text = std::move(text);
  return out;
}

BackupRead ReadBackup(std::string_view text, const std::string& name) {
  BackupRead out;
  // Rules and Location are reset before reading, so a refused backup leaves these defaults in the
  // store.
  out.store.Rules = SunRules{};
  out.store.Location.reset();
  if (text.size() > kMaxBackupBytes) {
    out.fault = name + " is " + std::to_string(text.size()) + " bytes; a backup is at most " +
                std::to_string(kMaxBackupBytes) + " (is it a backup at all?)";
    return out;
  }
  // Read's result is not needed: success or failure shows in out.fault.
  Reader(text, name, out).Read();
  return out;
}

}  // namespace quibrano

#include "configfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "numbertext.h"
#include "replacefile.h"
#include "rulesfile.h"
#include "store.h"
#include "valuereader.h"

namespace quibrano {
namespace {

const char kMalformed[] = "Ungültige numerische Eingabe";
// How long a configuration that is a pipe is waited on for its writer's
// data, in all: long enough for a writer that starts with the program, short
// enough that a stop is answered.
constexpr int kPipeWaitMs = 20'000;

// Line 2: always written as 0, read as an integer and dropped.
struct DroppedInteger {};
using Entry = std::variant<int32_t*, double*, DroppedInteger>;

// Every line of the file, in file order, as the store entry it carries; a
// save reads through pointers to const.
template <typename S>
auto FileOrder(S& store) {
  using Int = std::conditional_t<std::is_const_v<S>, const int32_t, int32_t>;
  using Real = std::conditional_t<std::is_const_v<S>, const double, double>;
  std::vector<std::variant<Int*, Real*, DroppedInteger>> entries;
  entries.reserve(kConfigurationLines);
  entries.emplace_back(&store.PortNumber);
  entries.emplace_back(DroppedInteger{});
  for (auto& row : store.IntTable)
    for (auto& value : row) entries.emplace_back(&value);
  for (auto& row : store.TimeTable)
    for (auto& value : row) entries.emplace_back(&value);
  for (auto& t : store.SecondsTimer) {
    entries.emplace_back(&t.Repeat);
    entries.emplace_back(&t.StartAfter);
    entries.emplace_back(&t.EndAfter);
    entries.emplace_back(&t.Elapsed);
  }
  for (auto* table : {&store.RandomSel, &store.MaxMinutes})
    for (auto& row : *table)
      for (auto& value : row) entries.emplace_back(&value);
  for (auto* table : {&store.WindowStart, &store.WindowEnd})
    for (auto& row : *table)
      for (auto& value : row) entries.emplace_back(&value);
  return entries;
}

// The port list has the items COM1..COM8; any other number selects none.
int PortItemIndex(int32_t portNumber) {
  const int64_t index = int64_t{portNumber} - 1;
  return index >= 0 && index <= 7 ? static_cast<int>(index) : -1;
}

// Stores one value; false when its text is not a number of the entry's kind.
bool StoreValue(const Entry& entry, std::string_view text) {
  return std::visit(
      [text](auto target) {
        using T = decltype(target);
        if constexpr (std::is_same_v<T, double*>) {
          const auto value = ParseFileReal(text);
          if (value) *target = *value;
          return value.has_value();
        } else {
          const auto value = ParseFileInteger(text);
          if constexpr (std::is_same_v<T, int32_t*>) {
            if (value) *target = *value;
          }
          return value.has_value();
        }
      },
      entry);
}

void StoreMissing(const Entry& entry) {
  std::visit(
      [](auto target) {
        if constexpr (!std::is_same_v<decltype(target), DroppedInteger>) *target = 0;
      },
      entry);
}

// Opens the configuration for reading: a regular file, or a pipe (which is
// then waited on for at most kPipeWaitMs). Anything else, a device above
// all, reads as a file that cannot be opened; it is not even opened, since
// opening some devices acts on them. -1 when there is nothing to read.
int OpenConfig(const std::string& name, bool* pipe) {
  struct stat st {};
  if (stat(name.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) return -1;
  // Non-blocking, so neither a pipe without a writer nor a file swapped
  // for a device after the stat holds the open.
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
    close(fd);
    return -1;
  }
  *pipe = S_ISFIFO(st.st_mode);
  return fd;
}

// The companion is read at every load; without one the rules are cleared.
// The day's times are computed again from what was read.
void LoadRules(Store& store, std::vector<std::string>* warnings) {
  RulesRead read = ReadRulesFile(RulesFileName(store.ConfigName), store.Location.has_value());
  store.Rules = std::move(read.rules);
  store.SunDay = SunDays{};
  store.SunNotedDay = std::numeric_limits<int64_t>::min();
  store.HolidayDay = std::numeric_limits<int64_t>::min();
  if (warnings) warnings->insert(warnings->end(), read.warnings.begin(), read.warnings.end());
}

// The values in file order into the store; what a file and a text share.
struct ValuesRead {
  FileResult error;
  size_t values = 0;
};

ValuesRead ReadValues(ValueReader& reader, Store& store, ConfigView* view) {
  ValuesRead out;
  const std::vector<Entry> entries = FileOrder(store);
  bool ended = false;
  for (size_t line = 0; line < entries.size(); ++line) {
    const Entry& entry = entries[line];
    if (!ended) {
      switch (reader.Next()) {
        case ValueReader::Status::Value:
          if (!StoreValue(entry, reader.Text())) {
            out.error = FileError{kMalformed};
            return out;
          }
          ++out.values;
          break;
        case ValueReader::Status::TooLong:
          out.error = FileError{kMalformed};
          return out;
        case ValueReader::Status::ReadError:
          out.error = IoError(reader.Error());
          return out;
        case ValueReader::Status::Missing:
          ended = true;
          break;
      }
    }
    if (ended) StoreMissing(entry);
    if (line == 0 && view) view->SelectPortItem(PortItemIndex(store.PortNumber));
  }
  return out;
}

}  // namespace

FileResult LoadConfig(Store& store, ConfigView& view, std::vector<std::string>* warnings) {
  bool pipe = false;
  const int fd = OpenConfig(store.ConfigName, &pipe);
  if (fd < 0) {
    SetConfigDefaults(store);
    LoadRules(store, warnings);
    view.RefreshEditor();
    return std::nullopt;
  }

  ValueReader reader(fd, pipe ? kPipeWaitMs : -1);
  if (const ValuesRead read = ReadValues(reader, store, &view); read.error) {
    // A file not read whole keeps its contents in a backup before the
    // first save over it.
    MarkForBackup(fd);
    return read.error;
  }
  UnmarkForBackup(fd);
  LoadRules(store, warnings);
  view.RefreshEditor();
  return std::nullopt;
}

ConfigTextRead ReadConfigText(std::string_view text, Store& store) {
  ValueReader reader(text);
  const ValuesRead read = ReadValues(reader, store, nullptr);
  ConfigTextRead out{read.error, 0, {}, read.values};
  if (read.error) {
    out.line = reader.Line();
    out.value = std::string(reader.Text().substr(0, 64));
  }
  return out;
}

std::string ConfigText(const Store& store) {
  std::string contents;
  contents.reserve(kConfigurationLines * 25);
  for (const auto& entry : FileOrder(store)) {
    std::visit(
        [&contents](auto source) {
          using T = decltype(source);
          if constexpr (std::is_same_v<T, const double*>)
            contents += RealText(*source);
          else if constexpr (std::is_same_v<T, const int32_t*>)
            contents += IntegerText(*source);
          else
            contents += '0';
        },
        entry);
    contents += "\r\n";
  }
  return contents;
}

FileResult SaveConfig(const Store& store, std::string* note) {
  // The companion goes first: a configuration is never saved without the
  // rules that belong to it.
  std::string rulesNote;
  if (FileResult failed = SaveRules(store, &rulesNote)) return failed;
  if (note && !rulesNote.empty()) *note = rulesNote;
  const std::string contents = ConfigText(store);
  std::string configNote;
  FileResult result = ReplaceFile(store.ConfigName, contents, FileAccess::Shared, &configNote);
  if (note && !configNote.empty()) *note = note->empty() ? configNote : *note + "\n" + configNote;
  return result;
}

}  // namespace quibrano

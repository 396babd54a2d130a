#include "settingsfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <string_view>

#include "boundedread.h"
#include "replacefile.h"
#include "store.h"

namespace quibrano {
namespace {

constexpr const char* kSettingsName = kSettingsFile;
constexpr int kSettingsLines = 12;
constexpr int kLabels = 8;

using Lines = std::array<std::string, kSettingsLines>;

// relf.ini opened for reading when it is a regular file; -1 otherwise. A
// device or pipe is not even opened: an endless one would fill memory, a
// silent one would hold the start-up.
int OpenSettings() {
  struct stat st {};
  if (stat(kSettingsName, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const int fd = open(kSettingsName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    return -1;
  }
  return fd;
}

// At most kMaxSettingsBytes; *whole is false when more was there or a read
// failed (which gives no bytes at all: the file then reads as unreadable).
std::string ReadAtMost(int fd, bool* whole) {
  BoundedBytes read = ReadBounded(fd, kMaxSettingsBytes);
  if (read.error != 0 || read.larger) *whole = false;
  return read.error != 0 ? std::string() : std::move(read.bytes);
}

// A line ends at LF, a CR right before it belongs to the line end; after
// the last line every line is empty. *whole is false when a line was cut.
Lines SplitLines(std::string_view bytes, bool* whole) {
  Lines lines;
  for (std::string& line : lines) {
    if (bytes.empty()) break;
    const size_t lf = bytes.find('\n');
    std::string_view text = bytes.substr(0, lf);
    if (lf == std::string_view::npos) {
      bytes = {};
    } else {
      bytes.remove_prefix(lf + 1);
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    }
    if (text.size() > kMaxSettingsLine) {
      text = text.substr(0, kMaxSettingsLine);
      *whole = false;
    }
    line = text;
  }
  return lines;
}

}  // namespace

void ReadSettings(Store& store, SettingsView& view) {
  // Bytes pass through untouched: no text mode, no re-encoding.
  Lines lines;
  if (const int fd = OpenSettings(); fd >= 0) {
    bool whole = true;
    lines = SplitLines(ReadAtMost(fd, &whole), &whole);
    // What was not taken in is kept in a backup by the next write.
    if (!whole) MarkForBackup(fd);
    close(fd);
  }

  store.ConfigName = lines[0];
  store.Password = lines[1];
  store.RemotePort = lines[2];
  for (int i = 0; i < kLabels; ++i) view.SetCaption(i, lines[3 + i]);
  // Last, so the switch's handling finds the port and password in place.
  view.SetRemoteSwitch(lines[11] != "0");
}

std::string SettingsText(Store& store, const SettingsView& view) {
  // Only the bare name is kept, in the store too; "/" is left alone.
  std::string& name = store.ConfigName;
  if (const size_t slash = name.rfind('\\'); slash != std::string::npos) name.erase(0, slash + 1);

  std::string contents;
  auto line = [&contents](const std::string& text) {
    contents += text;
    contents += "\r\n";
  };
  line(name);
  line(store.Password);
  line(store.RemotePort);
  for (int i = 0; i < kLabels; ++i) line(view.Caption(i));
  line(view.RemoteSwitch() ? "1" : "0");
  return contents;
}

FileResult WriteSettings(Store& store, const SettingsView& view, std::string* note) {
  return ReplaceFile(kSettingsName, SettingsText(store, view), FileAccess::OwnerOnly, note);
}

}  // namespace quibrano

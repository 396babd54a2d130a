#include "journaltext.h"

#include <cstdio>

#include "datetime.h"
#include "filetext.h"

namespace quibrano {
namespace {

void AppendDigits(std::string& out, int64_t value, int width) {
  char buf[24];
  int n = 0;
  uint64_t v = value < 0 ? 0 : static_cast<uint64_t>(value);
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0 && n < 20);
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += buf[--n];
}

// Text from files and peers may be either; the journal is UTF-8, decoded as
// every other face decodes it.
std::string AsUtf8(std::string_view s) { return FileTextAsUtf8(s); }

// The code point of a bidirectional control at text[i] (UTF-8), 0 for none:
// ALM, LRM, RLM, the embeddings and overrides, and the isolates. Written
// as they are, one in a caption turns the rest of its line around.
char32_t BidiControlAt(std::string_view text, size_t i) {
  const auto at = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
  if (at(0) == 0xD8 && at(1) == 0x9C) return 0x061C;
  if (at(0) != 0xE2) return 0;
  const char32_t c = 0x2000 | ((at(1) & 0x3Fu) << 6) | (at(2) & 0x3Fu);
  if (at(1) < 0x80 || at(2) < 0x80 || at(1) > 0xBF || at(2) > 0xBF) return 0;
  if (c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return c;
  return 0;
}

void AppendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  static constexpr char kHexUpper[] = "0123456789ABCDEF";
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    const auto c = static_cast<unsigned char>(ch);
    if (const char32_t bidi = BidiControlAt(text, i); bidi != 0) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHexUpper[(bidi >> shift) & 0xF];
      i += bidi == 0x061C ? 1 : 2;
    } else if (c >= 0x20 && c != 0x7F) {
      out += ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

std::string Join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

std::string DurationText(int64_t seconds) {
  std::string out;
  const int64_t h = seconds / 3600;
  const int64_t m = seconds / 60 % 60;
  const int64_t s = seconds % 60;
  if (h > 0) out += std::to_string(h) + " h ";
  if (h > 0 || m > 0) out += std::to_string(m) + " min ";
  out += std::to_string(s) + " s";
  return out;
}

std::string Lines(uint64_t n) { return std::to_string(n) + (n == 1 ? " line" : " lines"); }

}  // namespace

std::string JournalTimestamp(LocalTime t) {
  const CivilDate d = CivilFromDays(t.day);
  const int64_t ms = t.ms < 0 ? 0 : t.ms;
  std::string out;
  out.reserve(23);
  AppendDigits(out, d.year, 4);
  out += '-';
  AppendDigits(out, d.month, 2);
  out += '-';
  AppendDigits(out, d.day, 2);
  out += ' ';
  AppendDigits(out, ms / 3'600'000, 2);
  out += ':';
  AppendDigits(out, ms / 60'000 % 60, 2);
  out += ':';
  AppendDigits(out, ms / 1000 % 60, 2);
  out += '.';
  AppendDigits(out, ms % 1000, 3);
  return out;
}

std::string JournalLine(LocalTime t, std::string_view category, std::string_view message) {
  std::string escaped;
  escaped.reserve(message.size() + 8);
  AppendEscaped(escaped, FileTextAsUtf8(message));
  if (escaped.size() > kJournalMessageMax) {
    size_t cut = kJournalMessageMax;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(escaped[cut]) & 0xC0) == 0x80) --cut;
    escaped.resize(cut);
    escaped += " [cut]";
  }
  std::string line = JournalTimestamp(t);
  line.reserve(line.size() + category.size() + escaped.size() + 3);
  line += ' ';
  line += category.empty() ? std::string_view("default") : category;
  line += ' ';
  line += escaped;
  line += '\n';
  return line;
}

std::string QuotedCaption(std::string_view caption) {
  std::string out = "\"";
  for (char ch : AsUtf8(caption)) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  out += '"';
  return out;
}

std::string RelayChangeText(const RelayChange& change, std::string_view caption) {
  return "relay " + std::to_string(change.relay + 1) + " " + QuotedCaption(caption) +
         (change.on ? " on (" : " off (") + CauseText(change.cause) + ")";
}

std::string InputChangeText(int input, std::string_view caption, bool closed) {
  // Built in steps: g++ 12 at -O2 warns falsely about "K" + std::to_string().
  std::string out = "K";
  out += std::to_string(input + 1);
  std::string_view name = caption;
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  const bool ownName = name.size() == 2 && (name[0] == 'K' || name[0] == 'k') && name[1] == out[1];
  if (!name.empty() && !ownName) {
    out += ' ';
    out += QuotedCaption(caption);
  }
  out += closed ? " closed" : " open";
  return out;
}

std::string RelaysAtStartText(uint8_t relays, const std::array<std::string, 6>& captions) {
  std::string out = "relays ";
  for (size_t r = 0; r < captions.size(); ++r) {
    if (r > 0) out += ", ";
    out += std::to_string(r + 1);
    out += ' ';
    out += QuotedCaption(captions[r]);
    out += (relays >> r) & 1 ? " on" : " off";
  }
  out += " (start)";
  return out;
}

std::string ClockJumpText(int64_t seconds) {
  if (seconds >= 0) {
    return "local time jumped ahead " + DurationText(seconds) + "; the instants in between are not replayed";
  }
  return "local time went back " + DurationText(-seconds) +
         "; the instants in between are not evaluated again";
}

std::string RemoteListeningText(std::string_view address, int port) {
  return Join({"listening on ", address, ":", std::to_string(port)});
}
std::string RemoteOpenFailedText(std::string_view port, std::string_view why) {
  return Join({"port ", AsUtf8(port), " not opened: ", why});
}
std::string RemoteClosedText() { return "server closed"; }
std::string RemoteConnectedText(std::string_view address) { return Join({address, " connected"}); }
std::string RemoteDisconnectedText(std::string_view address) { return Join({address, " disconnected"}); }
std::string RemoteLoginOkText(std::string_view address) { return Join({address, " login ok"}); }
std::string RemoteLoginFailedText(std::string_view address) { return Join({address, " login failed"}); }
std::string RemoteLockedOutText(std::string_view host, int seconds, int failures) {
  return Join({host, " locked out for ", std::to_string(seconds), " s after ", std::to_string(failures),
               failures == 1 ? " failed login" : " failed logins"});
}
std::string RemoteRefusedText(std::string_view address, std::string_view why) {
  return Join({address, " refused: ", why});
}

std::string GroupedNumber(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string FoldedLinesText(std::string_view kind, uint64_t lines, std::string_view from, int perMinute,
                            int perAddress) {
  return Join({GroupedNumber(lines), " more ", kind, " from ", from, " within a minute not written (more than ",
               std::to_string(perMinute), " a minute, or ", std::to_string(perAddress),
               " from one address, are only counted)"});
}

std::string LinkOpenedText(std::string_view port, std::string_view device) {
  return Join({AsUtf8(port), " (", device, ") opened"});
}
std::string LinkOpenFailedText(std::string_view port, std::string_view device, std::string_view why) {
  return Join({AsUtf8(port), " (", device, ") not opened: ", why});
}
std::string LinkClosedText(std::string_view port, std::string_view device) {
  return Join({AsUtf8(port), " (", device, ") closed"});
}
std::string AdapterConnectedText(std::string_view port) { return Join({AsUtf8(port), " adapter connected"}); }
std::string AdapterNotConnectedText(std::string_view port) {
  return Join({AsUtf8(port), " adapter not connected"});
}
std::string AdapterLostText(std::string_view port, std::string_view device, std::string_view why) {
  return Join({AsUtf8(port), " (", device, ") adapter lost: ", why});
}
std::string DeviceBackText(std::string_view port, std::string_view device) {
  return Join({AsUtf8(port), " (", device, ") device back"});
}

std::string FileText(FileKind kind, std::string_view name, FileAction action, std::string_view message) {
  std::string out;
  switch (kind) {
    case FileKind::Configuration: out = "configuration "; break;
    case FileKind::Settings: out = "settings "; break;
    case FileKind::ExtensionSettings: out = "extension settings "; break;
  }
  out += AsUtf8(name);
  switch (action) {
    case FileAction::Loaded: out += " loaded"; break;
    case FileAction::Saved: out += " saved"; break;
    case FileAction::LoadFailed: out += " not loaded"; break;
    case FileAction::SaveFailed: out += " not saved"; break;
  }
  if (!message.empty()) {
    out += ": ";
    out += AsUtf8(message);
  }
  return out;
}

std::string StartedText(std::string_view version, std::string_view folder) {
  return Join({"quibrano ", version, " started in ", AsUtf8(folder)});
}
std::string StoppedText() { return "quibrano stopped"; }

std::string ErrorDroppedText(uint64_t dropped) {
  return Lines(dropped) + " dropped (standard error not read in time)";
}
std::string FileDroppedText(uint64_t dropped, std::string_view why) {
  return Join({Lines(dropped), " dropped (journal file not writable: ", why, ")"});
}
std::string FileFailingText(std::string_view path, std::string_view why) {
  return Join({"journal file ", AsUtf8(path), " not writable: ", why, "; its lines are dropped and counted"});
}

}  // namespace quibrano

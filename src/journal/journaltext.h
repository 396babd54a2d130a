// Every text the journal writes, in one place: the line around a message and
// the wording of each event, so the controller, the remote server and the
// link say the same thing the same way. Plain C++ (UTF-8 strings).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "clock.h"
#include "relaycause.h"

namespace quibrano {

// A message longer than this is cut and ends in " [cut]": a journal line then
// stays within PIPE_BUF, so a pipe takes it whole or not at all.
constexpr size_t kJournalMessageMax = 3800;

// "2026-12-12 21:49:17.123"
std::string JournalTimestamp(LocalTime t);

// "<timestamp> <category> <message>\n". Line ends and other control
// characters in the message become "\n", "\r", "\t" or "\xNN", so one event is
// always one line and no message can forge another; bidirectional controls
// (a caption's U+202E) become "\u202E", so none turns the rest of a line
// around; text that is not UTF-8 is taken as Latin-1.
std::string JournalLine(LocalTime t, std::string_view category, std::string_view message);

// A caption in double quotes; '"' and '\' inside get a '\' before them.
std::string QuotedCaption(std::string_view caption);

// relay: 0..5, written 1..6. `relay 3 "Pumpe" on (timer program 2 (Mo-Fr, 07:00:00-22:00:00))`
std::string RelayChangeText(const RelayChange& change, std::string_view caption);
// input: 0 = K1, 1 = K2. `K1 "Tür" closed`, `K2 "Fenster" open`; a caption
// that is blank or the input's own name is left out: `K1 closed`.
std::string InputChangeText(int input, std::string_view caption, bool closed);
// The six relays as the program starts with them, one line:
// `relays 1 "Pumpe" off, 2 "R2" off, 3 "R3" on, 4 "" off, 5 "R5" off, 6 "R6" off (start)`
std::string RelaysAtStartText(uint8_t relays, const std::array<std::string, 6>& captions);
// Local time jumped by more than is replayed (a clock set by hand).
// `local time jumped ahead 3 h 12 min 5 s; the instants in between are not replayed`
// `local time went back 45 s; the instants in between are not evaluated again`
std::string ClockJumpText(int64_t seconds);

// The remote server. address: "192.0.2.7:50123" for a connection, the bare
// host for a lockout.
std::string RemoteListeningText(std::string_view address, int port);  // "listening on 0.0.0.0:26535"
std::string RemoteOpenFailedText(std::string_view port, std::string_view why);  // "port 26535 not opened: <why>"
std::string RemoteClosedText();                                         // "server closed"
std::string RemoteConnectedText(std::string_view address);    // "192.0.2.7:50123 connected"
std::string RemoteDisconnectedText(std::string_view address);  // "192.0.2.7:50123 disconnected"
std::string RemoteLoginOkText(std::string_view address);      // "192.0.2.7:50123 login ok"
std::string RemoteLoginFailedText(std::string_view address);  // "192.0.2.7:50123 login failed"
// "192.0.2.7 locked out for 60 s after 5 failed logins"
std::string RemoteLockedOutText(std::string_view host, int seconds, int failures);
// "192.0.2.7:50123 refused: 16 connections from this address"
std::string RemoteRefusedText(std::string_view address, std::string_view why);

// "4,812": digits grouped by threes, whatever the locale.
std::string GroupedNumber(uint64_t n);
// Lines of one kind that a flood made the journal count instead of write,
// told once their minute is over. from: the one address, or how many:
// "4,812 more failed logins from 4,012 addresses within a minute not written
// (more than 20 a minute, or 10 from one address, are only counted)"
std::string FoldedLinesText(std::string_view kind, uint64_t lines, std::string_view from, int perMinute,
                            int perAddress);

// The serial link. port: "COM1"; device: "/dev/ttyUSB0".
std::string LinkOpenedText(std::string_view port, std::string_view device);  // "COM1 (/dev/ttyUSB0) opened"
// "COM1 (/dev/ttyUSB0) not opened: busy (another program uses it)"
std::string LinkOpenFailedText(std::string_view port, std::string_view device, std::string_view why);
std::string LinkClosedText(std::string_view port, std::string_view device);  // "COM1 (/dev/ttyUSB0) closed"
std::string AdapterConnectedText(std::string_view port);     // "COM1 adapter connected" (the board answers)
std::string AdapterNotConnectedText(std::string_view port);  // "COM1 adapter not connected" (no answer)
// The device hung up (an unplugged USB adapter):
// "COM1 (/dev/ttyUSB0) adapter lost: hang-up; opening again every 2 s"
std::string AdapterLostText(std::string_view port, std::string_view device, std::string_view why);
std::string DeviceBackText(std::string_view port, std::string_view device);  // "COM1 (/dev/ttyUSB0) device back"

// Files. "configuration quibrano.dat loaded", "settings relf.ini not saved:
// E/A-Fehler 105", "configuration quibrano.dat not loaded: <why>". A warning
// of the extension settings reader names its file and line already and is
// journaled as it is.
enum class FileKind { Configuration, Settings, ExtensionSettings };
enum class FileAction { Loaded, Saved, LoadFailed, SaveFailed };
std::string FileText(FileKind kind, std::string_view name, FileAction action, std::string_view message = {});

// The run: "quibrano 4.1 started in /home/pi/quibrano", "quibrano stopped".
std::string StartedText(std::string_view version, std::string_view folder);
std::string StoppedText();

// The journal's own notices (category "quibrano.journal").
// "12 lines dropped (standard error not read in time)"
std::string ErrorDroppedText(uint64_t dropped);
// "3 lines dropped (journal file not writable: No space left on device)"
std::string FileDroppedText(uint64_t dropped, std::string_view why);
// "journal file /srv/q/quibrano-journal.log not writable: Permission denied; its lines are dropped and counted"
std::string FileFailingText(std::string_view path, std::string_view why);

}  // namespace quibrano

// The journal: one Qt message handler turns every message into a line
// "YYYY-MM-DD HH:MM:SS.mmm category message" (local time from the program's
// clock) and writes it, without ever blocking, to standard error and to the
// journal file. Events go through the categories below; Qt's own messages
// keep their category ("default" for plain qWarning()).
#pragma once

#include <QLoggingCategory>
#include <QtGlobal>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fileerror.h"
#include "journalfile.h"
#include "journaltext.h"
#include "nonblockingwriter.h"

#include "logcategories.h"

namespace quibrano {

inline constexpr const char* kCategorySwitch = "quibrano.switch";
inline constexpr const char* kCategoryRemote = "quibrano.remote";
inline constexpr const char* kCategoryLink = "quibrano.link";
inline constexpr const char* kCategoryFiles = "quibrano.files";
inline constexpr const char* kCategoryMqtt = "quibrano.mqtt";
inline constexpr const char* kCategoryWeb = "quibrano.web";
// The journal's own notices (dropped lines, a failing journal file).
inline constexpr const char* kCategoryJournal = "quibrano.journal";

// An event (qCInfo) or a problem (qCWarning) in a category, the text as the
// helpers of journaltext.h make it.
void JournalEvent(const QLoggingCategory& category, const std::string& text);
void JournalProblem(const QLoggingCategory& category, const std::string& text);
// A load or save of one of the program's files: the note first (a backup
// kept), then the outcome, a problem when it failed.
void JournalFileOutcome(FileKind kind, const std::string& name, const FileResult& result, const std::string& note,
                        bool save);

struct JournalOptions {
  // The journal file; relative names are in the working folder at
  // construction. Empty: no file.
  std::string file = "quibrano-journal.log";
  int64_t maxKib = 1024;          // rotation bound; three files are kept
  int errorFd = 2;                // standard error; -1: nothing there
  size_t errorQueueBytes = 64 * 1024;
};

class Journal {
 public:
  explicit Journal(const JournalOptions& options);
  ~Journal();  // uninstalls when installed
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Becomes Qt's message handler (one journal at a time); Uninstall puts back
  // the handler that was there before.
  void Install();
  void Uninstall();
  bool Installed() const;

  // What the handler does with a message; safe from any thread.
  void Write(std::string_view category, std::string_view message);
  // Writes what waits for standard error, never waiting itself.
  void Flush();

  uint64_t ErrorDropped() const;  // lines standard error did not take
  uint64_t FileDropped() const;   // lines the journal file did not take
  // The journal file's path (absolute), empty when there is none.
  std::string FilePath() const;

  // The last lines written (at most kRecentLines), oldest first, at most n,
  // without their line ends: what the web page shows of the journal.
  static constexpr size_t kRecentLines = 500;
  std::vector<std::string> Recent(size_t n) const;
  // Called with every line as it is written, from the thread that writes
  // it, while the journal holds its lock: it must only hand the line on.
  void SetListener(std::function<void(const std::string&)> listener);
  // The journal that is installed, or null.
  static Journal* Current();

 private:
  static void Handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

  mutable std::mutex mutex_;
  std::unique_ptr<NonBlockingWriter> error_;
  std::unique_ptr<JournalFile> file_;
  QtMessageHandler previous_ = nullptr;
  bool installed_ = false;
  std::deque<std::string> recent_;
  std::function<void(const std::string&)> listener_;
};

}  // namespace quibrano

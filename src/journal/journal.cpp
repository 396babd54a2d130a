/*
 * Routes Qt log messages into one journal. Install claims the single `current` slot and puts the
 * static Handler in place of the previous Qt handler. Handler passes each message to Write, which
 * timestamps it, keeps the most recent lines in memory, calls the listener, and sends the line to
 * an optional non-blocking standard-error writer and an optional file. A thread-local flag drops
 * messages raised while a line is being written. JournalEvent and JournalProblem log through Qt
 * categories, so they reach the journal only while it is installed and the category is enabled.
 */
#include "journal.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdlib>

#include "clock.h"
#include "journaltext.h"


namespace quibrano {
namespace {

// Only one Journal can be current; Install's compare-exchange makes a second journal's Install
// return without doing anything.
std::atomic<Journal*> current{nullptr};
// A message raised while this thread writes a journal line (Qt warning about
// a notifier, say) would wait for the journal's own lock; it is left out.
thread_local bool writing = false;

}  // namespace

void JournalEvent(const QLoggingCategory& category, const std::string& text) {
  if (category.isInfoEnabled()) {
    QMessageLogger(nullptr, 0, nullptr, category.categoryName()).info("%s", text.c_str());
  }
}

void JournalProblem(const QLoggingCategory& category, const std::string& text) {
  if (category.isWarningEnabled()) {
    QMessageLogger(nullptr, 0, nullptr, category.categoryName()).warning("%s", text.c_str());
  }
}

// A set `result` means failure, and its text is journaled as a problem; the note, when given, is
// logged first in either case.
void JournalFileOutcome(FileKind kind, const std::string& name, const FileResult& result, const std::string& note,
                        bool save) {
  if (!note.empty()) JournalEvent(lcFiles(), note);
  if (result) {
    JournalProblem(lcFiles(), FileText(kind, name, save ? FileAction::SaveFailed : FileAction::LoadFailed, result->text));
  } else {
    JournalEvent(lcFiles(), FileText(kind, name, save ? FileAction::Saved : FileAction::Loaded));
  }
}

// Both sinks are optional: a negative errorFd gives no standard-error writer, and an empty file
// name gives no file. Each notice lambda builds the line that reports how many lines were dropped.
Journal::Journal(const JournalOptions& options) {
  if (options.errorFd >= 0) {
    NonBlockingWriter::Options o;
    o.capacity = options.errorQueueBytes;
    o.notice = [](uint64_t dropped) {
      return JournalLine(GetClock().Now(), kCategoryJournal, ErrorDroppedText(dropped));
    };
    error_ = std::make_unique<NonBlockingWriter>(options.errorFd, std::move(o));
  }
  if (!options.file.empty()) {
    file_ = std::make_unique<JournalFile>(options.file, options.maxKib,
                                          [](uint64_t dropped, const std::string& why) {
                                            return JournalLine(GetClock().Now(), kCategoryJournal,
                                                               FileDroppedText(dropped, why));
                                          });
  }
}

Journal::~Journal() { Uninstall(); }

void Journal::Install() {
  std::lock_guard lock(mutex_);
  if (installed_) return;
  Journal* expected = nullptr;
  if (!current.compare_exchange_strong(expected, this)) return;
  previous_ = qInstallMessageHandler(&Journal::Handler);
  installed_ = true;
}

// The previous handler is restored under the lock, and `current` is cleared after the lock is
// released; the destructor calls this, so a journal is never left installed.
void Journal::Uninstall() {
  {
    std::lock_guard lock(mutex_);
    if (!installed_) return;
    qInstallMessageHandler(previous_);
    installed_ = false;
  }
  current.store(nullptr);
}

bool Journal::Installed() const {
  std::lock_guard lock(mutex_);
  return installed_;
}

// Static so that Qt can call it. A message is dropped when no journal is current or when this
// thread is already inside Write. A null category is journaled as "default".
void Journal::Handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  Journal* journal = current.load();
  if (journal != nullptr && !writing) {
    const QByteArray text = message.toUtf8();
    journal->Write(context.category != nullptr ? context.category : "default",
                   std::string_view(text.constData(), static_cast<size_t>(text.size())));
  }
  // Qt ends the program after a fatal message; what waits is tried once more.
  if (type == QtFatalMsg && journal != nullptr && !writing) journal->Flush();
}

// The guard is set before the mutex is taken, so any Qt message raised while waiting or writing is
// dropped instead of blocking on this same lock.
void Journal::Write(std::string_view category, std::string_view message) {
  const std::string line = JournalLine(GetClock().Now(), category, message);
  struct Writing {
    Writing() { writing = true; }
    ~Writing() { writing = false; }
  } guard;
  std::lock_guard lock(mutex_);
  std::string shown = line;
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
  // The in-memory history is capped at kRecentLines, with the oldest line dropped first. It and
  // the listener get the line without its trailing line breaks; the sinks get the full line.
  if (recent_.size() >= kRecentLines) recent_.pop_front();
  recent_.push_back(shown);
  if (listener_) listener_(shown);
  if (error_) error_->WriteLine(line);
  if (file_ && file_->Append(line) == JournalFile::Result::FirstDropped && error_) {
    // Said once per failing stretch, on standard error only.
    error_->WriteLine(JournalLine(GetClock().Now(), kCategoryJournal,
                                  FileFailingText(file_->path(), file_->LastError())));
  }
}

void Journal::Flush() {
  std::lock_guard lock(mutex_);
  if (error_) error_->Flush();
}

uint64_t Journal::ErrorDropped() const {
  std::lock_guard lock(mutex_);
  return error_ ? error_->Dropped() : 0;
}

uint64_t Journal::FileDropped() const {
  std::lock_guard lock(mutex_);
  return file_ ? file_->Dropped() : 0;
}

std::vector<std::string> Journal::Recent(size_t n) const {
  std::lock_guard lock(mutex_);
  // Returns the last n lines, oldest first, or every held line when n exceeds the count.
  const size_t from = recent_.size() > n ? recent_.size() - n : 0;
  return {recent_.begin() + static_cast<std::ptrdiff_t>(from), recent_.end()};
}

void Journal::SetListener(std::function<void(const std::string&)> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

Journal* Journal::Current() { return current.load(); }

std::string Journal::FilePath() const {
  std::lock_guard lock(mutex_);
  return file_ ? file_->path() : std::string();
}

}  // namespace quibrano

/*
 * Keeps the relays' on/off state in a file from a worker thread, so the event loop never waits on
 * the disk. Keep hands the newest text to the thread under the mutex and counts the asks. The
 * thread writes outside the lock, records which ask it tried, waits retryMs_ before trying again
 * after a failure, and reports each outcome to the event loop through a queued call to Took. Flush
 * waits until the asks made so far have been tried, and the destructor stops and joins the thread.
 */
#include "relaystatekeeper.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "journal.h"
#include "logcategories.h"
#include "relaystatefile.h"
#include "relayword.h"

namespace quibrano {

RelayStateKeeper::RelayStateKeeper(std::string path, Writer writer, int retryMs, QObject* parent)
    : QObject(parent),
      path_(std::move(path)),
      writer_(writer ? std::move(writer) : Writer(&WriteRelayState)),
      retryMs_(retryMs),
      thread_([this] { Run(); }) {}

RelayStateKeeper::~RelayStateKeeper() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
  // The last try's outcome, which the event loop will not see any more.
  if (failing_ && pending_) JournalProblem(lcFiles(), path_ + " not written at the end; the relays' state is not kept");
}

bool RelayStateKeeper::RestoreInto(Store& store) const {
  const RelayStateRead read = ReadRelayState(path_);
  if (!read.problem.empty()) JournalProblem(lcFiles(), read.problem);
  if (!read.relays) return false;
  for (int r = 0; r < kRelays; ++r) {
    const auto relay = static_cast<uint8_t>(r);
    // Only relays whose kept bit is set and which are in Toggle mode take the saved state.
    if (!((read.relays->kept >> r) & 1u) || store.Modes(r) != Toggle) continue;
    if ((read.relays->on >> r) & 1u)
      SetRelay(store, relay);
    else
      ClearRelay(store, relay);
  }
  return true;
}

void RelayStateKeeper::Forget() const {
  if (unlink(path_.c_str()) == 0) JournalEvent(lcFiles(), path_ + " removed: [relays] restore is off");
}

void RelayStateKeeper::Keep(const std::string& text) {
  // asked_ is touched only on the caller's side, so a repeated text costs no wake-up.
  if (text == asked_) return;
  asked_ = text;
  {
    const std::lock_guard lock(mutex_);
    pending_ = text;
    ++asks_;
  }
  wake_.notify_all();
}

void RelayStateKeeper::Flush() {
  std::unique_lock lock(mutex_);
  const uint64_t asked = asks_;
  // Waits only for asks made before the call; a Keep during the wait is not waited for.
  idle_.wait(lock, [&] { return tried_ >= asked; });
}

void RelayStateKeeper::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!pending_) {
      if (stop_) return;
      wake_.wait(lock);
      continue;
    }
    if (failing_ && !stop_) {
      // Tried before and failed: again after a while, or at once for a
      // newer state or the end.
      const uint64_t asked = asks_;
      wake_.wait_for(lock, std::chrono::milliseconds(retryMs_), [&] { return stop_ || asks_ != asked; });
    }
    const std::string text = *pending_;
    const uint64_t asked = asks_;
    writing_ = true;
    lock.unlock();
    const FileResult written = writer_(path_, text);
    lock.lock();
    writing_ = false;
    tried_ = asked;
    failing_ = written.has_value();
    // A newer text that arrived during the write stays pending and is written next.
    if (!failing_ && pending_ == text) pending_.reset();
    idle_.notify_all();
    // At the stop the thread leaves once nothing is pending or the last try failed, so the
    // destructor's join never waits on endless retries.
    if (stop_ && (!pending_ || failing_)) return;
    const std::string problem =
        written ? path_ + " not written: " + written->text + "; the relays' state is not kept" : std::string();
    QMetaObject::invokeMethod(this, [this, problem] { Took(problem); }, Qt::QueuedConnection);
  }
}

void RelayStateKeeper::Took(const std::string& problem) {
  if (problem == problem_) return;
  if (!problem.empty()) {
    JournalProblem(lcFiles(), problem);
  } else {
    JournalEvent(lcFiles(), path_ + " written again");
  }
  problem_ = problem;
  emit problemChanged(problem_);
}

}  // namespace quibrano

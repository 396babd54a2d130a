// The relays' power-on state ([relays] restore): read back once at the
// start, then kept in a small file replaced whole at each change. The
// writes happen on a thread of their own, so a slow or stuck disk never
// holds up the event loop: changes that come while a write is under way
// are coalesced (the last state wins, at most one write in flight), a
// failed write is told once with its reason and tried again until it goes
// through, and whatever moment the process is killed at, the file holds a
// state that was really asked for (the atomic replacement).
#pragma once

#include <QObject>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "fileerror.h"
#include "store.h"

namespace quibrano {

class RelayStateKeeper : public QObject {
  Q_OBJECT
 public:
  // How a state reaches the file; tests put a slow or failing one in.
  using Writer = std::function<FileResult(const std::string& path, const std::string& text)>;
  // A failed write is tried again after retryMs, and again, until it goes
  // through or a newer state replaces it.
  static constexpr int kRetryMs = 2000;

  explicit RelayStateKeeper(std::string path, Writer writer = {}, int retryMs = kRetryMs, QObject* parent = nullptr);
  // Writes what is still to be written (one last try), then ends the thread.
  ~RelayStateKeeper() override;
  RelayStateKeeper(const RelayStateKeeper&) = delete;
  RelayStateKeeper& operator=(const RelayStateKeeper&) = delete;

  // At the start with restore on: the relays in Toggle mode take the
  // file's states. False when the file gave none (missing or unusable, the
  // reason journaled).
  bool RestoreInto(Store& store) const;
  // At the start with restore off: a file left from an earlier run goes,
  // as its states would be old ones the day restore is switched on again.
  void Forget() const;

  // The relays' state now ("1-0---\n"); written unless it is what was asked
  // last. Returns at once.
  void Keep(const std::string& text);
  // Blocks until everything asked so far was tried once (tests, the end).
  void Flush();

  // Why the last write failed; empty once one went through.
  const std::string& Problem() const { return problem_; }

 signals:
  // The problem changed (a write failed, or went through after failing).
  void problemChanged(const std::string& problem);

 private:
  void Run();
  // On the event loop: a write's outcome.
  void Took(const std::string& problem);

  const std::string path_;
  const Writer writer_;
  const int retryMs_;
  std::string asked_;    // the last state asked for (event loop only)
  std::string problem_;  // event loop only

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::optional<std::string> pending_;  // asked and not yet written
  bool writing_ = false;
  bool failing_ = false;
  bool stop_ = false;
  uint64_t asks_ = 0, tried_ = 0;  // states asked for, and tried at least once
  std::thread thread_;
};

}  // namespace quibrano

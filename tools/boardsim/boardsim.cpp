/*
 * Runs a simulated relay board on a pseudo-terminal, driven by one worker thread. Run loops: it
 * runs tasks that the public setters hand over through OnWorker, sends queued bytes with
 * SendPending, then polls the eventfd and the pty master. Bytes it reads go to TakeBytes, which
 * logs them, answers polls and records relay bytes. mutex_ guards all shared state, but it is
 * released around tasks, poll(), sleeps and printing, so callers and the printer can still use the
 * accessors. Stop wakes the worker through the eventfd, joins it, then closes the pty, the link
 * and the log.
 */
#include "boardsim.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>

namespace quibrano {
namespace {

constexpr uint8_t kPollByte = 0x73;
constexpr uint8_t kAcknowledge = 0x78;
constexpr int64_t kByteTimeUs = 8333;  // 10 bits at 1200 baud
// Flood mode keeps this many bytes queued and refills once fewer than half remain, so the line
// never runs dry.
constexpr size_t kFloodQueue = 16;

// Uses the monotonic clock, so pacing and the received-byte times do not jump when the wall clock
// is changed.
int64_t SteadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Two lowercase hex digits from the high and low nibble; for example 42 gives "0x2a".
std::string Hex(uint8_t b) {
  static const char digits[] = "0123456789abcdef";
  return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

// "12.345": seconds with milliseconds, free of the locale.
std::string Seconds(int64_t ms) {
  // The whole seconds come from to_chars and the three fraction digits are built by hand, so 12345
  // ms gives "12" then 3, 4, 5, which is "12.345".
  char buf[24];
  std::string text(buf, std::to_chars(buf, buf + sizeof buf, ms / 1000).ptr);
  const int64_t frac = ms % 1000;
  text += '.';
  text += static_cast<char>('0' + frac / 100);
  text += static_cast<char>('0' + frac / 10 % 10);
  text += static_cast<char>('0' + frac % 10);
  return text;
}

std::string RelayText(uint8_t relays) {
  std::string text = "relays " + Hex(relays) + ":";
  // One entry per bit 0..5, with relay number bit+1; for example 0x05 gives " 1=on 2=off 3=on
  // 4=off 5=off 6=off".
  for (int r = 0; r < 6; ++r) text += std::string(" ") + char('1' + r) + ((relays >> r) & 1 ? "=on" : "=off");
  return text;
}

// Points link at target without a moment in which link is missing.
bool PlaceLink(const std::string& link, const std::string& target, std::string* error) {
  struct stat st{};
  // Refuses to replace a real file or directory at the link path; only an existing symlink may be
  // replaced.
  if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    *error = link + " exists and is not a symbolic link";
    return false;
  }
  char pid[24];
  // The temporary name carries the pid, so two simulators do not race on one temp path. rename()
  // then swaps the link in one step.
  const std::string temp = link + ".new-" + std::string(pid, std::to_chars(pid, pid + sizeof pid, getpid()).ptr);
  unlink(temp.c_str());
  if (symlink(target.c_str(), temp.c_str()) != 0 || rename(temp.c_str(), link.c_str()) != 0) {
    *error = "cannot create " + link + ": " + std::strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

BoardSim::BoardSim(Options options, Printer print)
    : options_(std::move(options)), print_(std::move(print)), startUs_(SteadyUs()), pace_(options_.pace) {}

BoardSim::~BoardSim() { Stop(); }

int64_t BoardSim::NowMs() const { return (SteadyUs() - startUs_) / 1000; }

bool BoardSim::Start(std::string* error) {
  // Calling Start while the worker runs does nothing and reports success.
  if (worker_.joinable()) return true;
  if (!options_.logPath.empty()) {
    log_ = std::fopen(options_.logPath.c_str(), "w");
    if (log_ == nullptr) {
      *error = "cannot write " + options_.logPath + ": " + std::strerror(errno);
      return false;
    }
  }
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // ClosePty is harmless here: with both descriptors still -1 and no link placed, it only clears
  // the queue.
  if (wakeFd_ < 0 || !OpenPty(error)) {
    ClosePty();
    if (wakeFd_ >= 0) close(wakeFd_);
    wakeFd_ = -1;
    return false;
  }
  stopping_ = false;
  worker_ = std::thread([this] { Run(); });
  return true;
}

void BoardSim::Stop() {
  // Stop on a board that never started, or has already stopped, returns at once.
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  const uint64_t one = 1;
  // The wake-up makes poll() return at once instead of after its timeout of up to 100 ms.
  if (write(wakeFd_, &one, sizeof one) < 0) {
    // The eventfd cannot be full after one write; nothing to do.
  }
  worker_.join();
  {
    std::lock_guard lock(mutex_);
    tasks_.clear();  // their callers were released when stopping began
  }
  ClosePty();
  close(wakeFd_);
  wakeFd_ = -1;
  if (log_ != nullptr) std::fclose(log_);
  log_ = nullptr;
}

bool BoardSim::OpenPty(std::string* error) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    *error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    if (master >= 0) close(master);
    return false;
  }
  char name[128];
  if (ptsname_r(master, name, sizeof name) != 0) {
    *error = "cannot name the pseudo-terminal";
    close(master);
    return false;
  }
  const int slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios t{};
  if (slave < 0 || tcgetattr(slave, &t) != 0) {
    *error = std::string("cannot open ") + name + ": " + std::strerror(errno);
    if (slave >= 0) close(slave);
    close(master);
    return false;
  }
  // Raw from the first moment: an echoing line discipline would send the
  // program's own bytes back to it.
  cfmakeraw(&t);
  // Raw mode is set through the slave before any link exists, so the program can never open the
  // device in cooked mode.
  tcsetattr(slave, TCSANOW, &t);
  if (!options_.link.empty() && !PlaceLink(options_.link, name, error)) {
    close(slave);
    close(master);
    return false;
  }
  std::lock_guard lock(mutex_);
  // Recorded so that ClosePty removes only a link this board placed.
  linkPlaced_ = !options_.link.empty();
  masterFd_ = master;
  slaveFd_ = slave;
  slavePath_ = name;
  outgoing_.clear();
  return true;
}

void BoardSim::ClosePty() {
  int master, slave;
  bool placed;
  {
    std::lock_guard lock(mutex_);
    placed = linkPlaced_;
    linkPlaced_ = false;
    master = masterFd_;
    slave = slaveFd_;
    masterFd_ = slaveFd_ = -1;
    slavePath_.clear();
    outgoing_.clear();
  }
  if (placed) unlink(options_.link.c_str());
  if (slave >= 0) close(slave);
  if (master >= 0) close(master);
}

void BoardSim::OnWorker(const std::function<void()>& task) {
  // Runs inline before the worker exists or when already on the worker. Queuing from the worker
  // would wait on itself forever.
  if (!worker_.joinable() || std::this_thread::get_id() == worker_.get_id()) {
    task();
    return;
  }
  std::unique_lock lock(mutex_);
  tasks_.push_back(task);
  // Tasks run in FIFO order and each one raises tasksRun_ by one, so tasksRun_ >= ticket means
  // this task has run.
  const uint64_t ticket = ++tasksPosted_;
  lock.unlock();
  const uint64_t one = 1;
  if (write(wakeFd_, &one, sizeof one) < 0) {
    // A full counter already means "wake up".
  }
  lock.lock();
  // Also ends once stopping_ is set, so a task posted during Stop may return without having run.
  done_.wait(lock, [&] { return tasksRun_ >= ticket || stopping_; });
}

void BoardSim::SetContact(int k, bool closed) {
  if (k != 0 && k != 1) return;
  std::lock_guard lock(mutex_);
  const auto bit = static_cast<uint8_t>(1u << k);
  // A closed contact clears its bit. Starting from 3, closing K1 gives 2 and closing K2 then gives
  // 0.
  input_ = closed ? static_cast<uint8_t>(input_ & ~bit) : static_cast<uint8_t>(input_ | bit);
}

void BoardSim::SetSilent(bool on) {
  std::lock_guard lock(mutex_);
  silent_ = on;
}

void BoardSim::SetFlood(bool on, bool acknowledges) {
  OnWorker([this, on, acknowledges] {
    std::lock_guard lock(mutex_);
    flood_ = on;
    // An acknowledge flood only counts while flooding, so turning flood off also clears
    // floodAcks_.
    floodAcks_ = on && acknowledges;
  });
}

void BoardSim::SetPace(bool on) {
  OnWorker([this, on] {
    std::lock_guard lock(mutex_);
    pace_ = on;
  });
}

void BoardSim::SendGarbage(int count) {
  OnWorker([this, count] {
    std::lock_guard lock(mutex_);
    if (masterFd_ < 0) return;
    for (int i = 0; i < count; ++i) {
      // Values 4..255 without the acknowledge: junk that no debounce takes.
      junkState_ = junkState_ * 1664525u + 1013904223u;
      // (state >> 24) % 252 lies in 0..251, so b lies in 4..255. The acknowledge value is then
      // swapped out, so junk never reads as an answer.
      auto b = static_cast<uint8_t>(4 + (junkState_ >> 24) % 252);
      if (b == kAcknowledge) b = 0xA5;
      outgoing_.push_back(b);
    }
  });
}

void BoardSim::Unplug() {
  OnWorker([this] { ClosePty(); });
}

bool BoardSim::Replug(std::string* error) {
  bool ok = false;
  OnWorker([&] {
    // Closes the old pty first, so its link is removed before the new one is placed at the same
    // path.
    if (Plugged()) ClosePty();
    ok = OpenPty(error);
  });
  return ok;
}

std::string BoardSim::SlavePath() const {
  std::lock_guard lock(mutex_);
  return slavePath_;
}

bool BoardSim::Plugged() const {
  std::lock_guard lock(mutex_);
  return masterFd_ >= 0;
}

uint8_t BoardSim::InputByte() const {
  std::lock_guard lock(mutex_);
  return input_;
}

int BoardSim::LastRelayByte() const {
  std::lock_guard lock(mutex_);
  return lastRelay_;
}

std::vector<ReceivedByte> BoardSim::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::string BoardSim::StateText() const {
  std::lock_guard lock(mutex_);
  // Gives, for example, "relays 0x01: 1=on 2=off ...; K1 open, K2 closed; plugged, paced".
  std::string text = lastRelay_ < 0 ? std::string("relays unknown") : RelayText(static_cast<uint8_t>(lastRelay_));
  text += std::string("; K1 ") + (input_ & 1 ? "open" : "closed") + ", K2 " + (input_ & 2 ? "open" : "closed");
  text += std::string("; ") + (masterFd_ >= 0 ? "plugged" : "unplugged");
  if (silent_) text += ", silent";
  if (flood_) text += floodAcks_ ? ", acknowledge flood" : ", flood";
  if (pace_) text += ", paced";
  return text;
}

void BoardSim::Print(const std::vector<std::string>& lines) const {
  if (!print_) return;
  for (const auto& line : lines) print_(line);
}

// Called with mutex_ held.
void BoardSim::TakeBytes(const uint8_t* bytes, size_t n, std::vector<std::string>& lines) {
  const int64_t ms = NowMs();
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = bytes[i];
    received_.push_back({ms, b});
    std::string note;
    // Each poll byte queues two bytes, the acknowledge and then the current input byte, unless the
    // board is silent.
    if (b == kPollByte) {
      note = " poll";
      if (!silent_) {
        outgoing_.push_back(kAcknowledge);
        outgoing_.push_back(input_);
      }
    } else if (b <= 63) {
      note = " relay";
      if (b != lastRelay_) lines.push_back(RelayText(b));
      lastRelay_ = b;
    } else {
      note = " ignored";
    }
    if (log_ != nullptr) {
      const std::string line = Seconds(ms) + " rx " + Hex(b) + note + "\n";
      std::fwrite(line.data(), 1, line.size(), log_);
    }
  }
  // Flushed once per batch, so the log is complete on disk after each read.
  if (log_ != nullptr) std::fflush(log_);
}

// Called with mutex_ held.
void BoardSim::SendPending() {
  if (masterFd_ < 0) return;
  const uint8_t floodByte = floodAcks_ ? kAcknowledge : input_;
  // Flood fills the queue before sending, so the flood bytes follow any answers already queued.
  if (flood_)
    while (outgoing_.size() < kFloodQueue) outgoing_.push_back(floodByte);
  while (!outgoing_.empty()) {
    if (pace_) {
      const int64_t now = SteadyUs();
      if (now < nextSendUs_) return;
      // Each paced byte reserves one byte time. After an idle spell the slot starts from now, so
      // no burst of catch-up bytes follows.
      nextSendUs_ = std::max(now, nextSendUs_) + kByteTimeUs;
    }
    const uint8_t b = outgoing_.front();
    const ssize_t n = write(masterFd_, &b, 1);
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      outgoing_.clear();  // the line is broken; retrying would only spin
      return;
    }
    // Zero bytes written, or EAGAIN or EINTR, leaves the byte queued; Run then polls for POLLOUT
    // or waits out its timeout.
    if (n != 1) return;  // buffer full: try when poll() says so
    outgoing_.pop_front();
    if (flood_ && outgoing_.size() < kFloodQueue / 2)
      while (outgoing_.size() < kFloodQueue) outgoing_.push_back(floodByte);
  }
}

// Called with mutex_ held.
int BoardSim::PollTimeoutMs() const {
  // With nothing paced to send, 100 ms bounds how long poll() sleeps when no wake-up comes.
  if (masterFd_ < 0 || outgoing_.empty() || !pace_) return 100;
  const int64_t waitUs = nextSendUs_ - SteadyUs();
  // Rounds up so poll() does not wake just before the slot. For example, 2500 µs left gives 3 ms;
  // a slot already due gives 0.
  return static_cast<int>(std::clamp<int64_t>((waitUs + 999) / 1000, 0, 100));
}

void BoardSim::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    while (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
      ++tasksRun_;
      done_.notify_all();
    }
    SendPending();
    const int master = masterFd_;
    // Paced sending waits on the timeout rather than on POLLOUT, which would be ready at once and
    // make the loop spin.
    const bool wantWrite = master >= 0 && !outgoing_.empty() && !pace_;
    const int timeout = PollTimeoutMs();
    lock.unlock();

    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {master, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0}};
    // While unplugged only the eventfd is watched, so poll() never sees a descriptor of -1 or one
    // already closed.
    const int n = poll(fds, master >= 0 ? 2 : 1, timeout);
    if (n > 0 && (fds[0].revents & POLLIN)) {
      uint64_t count = 0;
      if (read(wakeFd_, &count, sizeof count) < 0) {
        // Nothing to drain: another wake-up already took it.
      }
    }
    std::vector<std::string> lines;
    lock.lock();
    // The read happens only if the descriptor polled is still the current master; a task may have
    // replaced it.
    if (n > 0 && master >= 0 && master == masterFd_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      uint8_t buf[256];
      const ssize_t got = read(master, buf, sizeof buf);
      if (got > 0) {
        TakeBytes(buf, static_cast<size_t>(got), lines);
      } else if (got < 0 && errno == EIO) {
        // No one holds the slave open; normal on a pty. Wait, don't spin.
        lock.unlock();
        usleep(10000);
        lock.lock();
      }
    }
    if (!lines.empty()) {
      // The lock is released while printing, so a printer that calls the accessors does not block
      // on mutex_.
      lock.unlock();
      Print(lines);
      lock.lock();
    }
  }
  // Release waiters of tasks that will never run.
  done_.notify_all();
}

}  // namespace quibrano

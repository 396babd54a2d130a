// The serial module on termios and poll(). Qt's serial port class was the
// first choice, but its timed waits run through its notifier machinery and
// its modem-line calls report errors on a pseudo-terminal; a plain file
// descriptor with poll() gives the exact single-byte time-outs this module
// promises, on a real port and on a pty alike, and never re-enters the
// event loop from inside a poll tick.
#include "serialport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace quibrano {
namespace {

constexpr intptr_t kInvalidHandle = -1;
constexpr int kDefaultLimitMs = 10;

bool HangUpErrno(int e) { return e == EIO || e == ENXIO; }

const char* ProblemWord(OpenProblem problem) {
  switch (problem) {
    case OpenProblem::Missing: return "missing";
    case OpenProblem::NoPermission: return "no permission";
    case OpenProblem::Busy: return "busy";
    case OpenProblem::NotSerial: return "not a serial device";
    default: return "cannot be opened";
  }
}

OpenProblem ProblemOfOpenErrno(int e) {
  switch (e) {
    case ENOENT: case ENXIO: case ENODEV: case ENOTDIR: return OpenProblem::Missing;
    case EACCES: case EPERM: case EROFS: return OpenProblem::NoPermission;
    // TIOCEXCL refuses a second open with EBUSY.
    case EBUSY: return OpenProblem::Busy;
    default: return OpenProblem::Other;
  }
}

bool Usable(intptr_t handle) { return handle > 0 && handle <= INT_MAX; }

using SteadyClock = std::chrono::steady_clock;

// Rounded up, so a wait is never cut short of its limit.
int RemainingMs(SteadyClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - SteadyClock::now()).count();
  return static_cast<int>(std::clamp<int64_t>((left + 999) / 1000, 0, INT_MAX));
}

// Waits for the given poll event until the deadline. False on time-out, and
// at once when the other side has hung up (then hungUp is set), so a
// vanished device costs no wait.
bool WaitFor(int fd, short events, SteadyClock::time_point deadline, bool& hungUp) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, RemainingMs(deadline));
    // A hung-up terminal reports itself readable for ever; waiting on it
    // would spin, so the hang-up ends the wait and is remembered.
    if (n > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      hungUp = true;
      return false;
    }
    if (n > 0) return (p.revents & events) != 0;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Handle 0 means "no device" to the callers, so a descriptor that lands on
// 0..2 (possible when the program runs with its standard streams closed) is
// moved up out of their way.
int AboveStandardStreams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

bool ApplyLineSettings(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  errno = EINVAL;  // a setting that did not hold is "invalid" for the message
  cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP | IGNPAR | PARMRK);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (cfsetispeed(&t, B1200) != 0 || cfsetospeed(&t, B1200) != 0) return false;
  if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
  // tcsetattr succeeds when any part was taken; read back what holds.
  termios now{};
  if (tcgetattr(fd, &now) != 0) return false;
  return cfgetospeed(&now) == B1200 && cfgetispeed(&now) == B1200 && (now.c_cflag & CSIZE) == CS8 &&
         (now.c_cflag & (PARENB | CSTOPB | CRTSCTS)) == 0 && (now.c_iflag & (IXON | IXOFF)) == 0 &&
         (now.c_lflag & (ICANON | ECHO)) == 0;
}

void ReleaseHandle(intptr_t handle) {
  if (!Usable(handle)) return;
  const int fd = static_cast<int>(handle);
  ioctl(fd, TIOCNXCL);
  close(fd);
}

}  // namespace

namespace {
std::string& LinkDevice() {
  static std::string device;
  return device;
}
}  // namespace

void SetLinkDevice(const std::string& path) { LinkDevice() = path; }

std::string DevicePathFor(const std::string& spec) {
  if (spec.size() < 4) return {};
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  if (upper(spec[0]) != 'C' || upper(spec[1]) != 'O' || upper(spec[2]) != 'M') return {};
  const char digit = spec[3];
  if (digit < '1' || digit > '9') return {};
  if (!LinkDevice().empty()) return LinkDevice();
  const std::string n(1, digit);
  if (digit <= '8') {
    const std::string variable = "QUIBRANO_COM" + n;
    const char* mapped = std::getenv(variable.c_str());
    if (mapped != nullptr && *mapped != '\0') return mapped;
  }
  return "/dev/ttyS" + std::string(1, static_cast<char>(digit - 1));
}

SerialPort::~SerialPort() { ClosePort(); }

void SerialPort::NoteOpenProblem(OpenProblem problem, const std::string& path, int error) {
  openProblem_ = problem;
  if (problem == OpenProblem::None)
    openProblemText_.clear();
  else if (problem == OpenProblem::NoDevice)
    openProblemText_ = "the port names no device";
  else
    openProblemText_ = path + ": " + ProblemWord(problem) + " (" + std::strerror(error) + ")";
}

// A failed open holds the invalid handle, as the next open or close expects.
bool SerialPort::Refuse(OpenProblem problem, const std::string& path, int error) {
  NoteOpenProblem(problem, path, error);
  handle_ = kInvalidHandle;
  return false;
}

bool SerialPort::OpenPort(const std::string& spec) {
  if (handle_ != 0) ClosePort();

  const std::string path = DevicePathFor(spec);
  if (path.empty()) return Refuse(OpenProblem::NoDevice, path, 0);
  // O_NONBLOCK: the open must not hang waiting for a carrier, and reads and
  // writes take their waits from poll() below.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  const int openErrno = errno;
  fd = AboveStandardStreams(fd);
  if (fd < 0) return Refuse(ProblemOfOpenErrno(openErrno), path, openErrno);
  // Exclusive use: flock keeps out every other process (root included, whom
  // TIOCEXCL lets through); TIOCEXCL adds the terminal's own guard.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int lockErrno = errno;
    close(fd);
    return Refuse(lockErrno == EWOULDBLOCK ? OpenProblem::Busy : OpenProblem::Other, path, lockErrno);
  }
  handle_ = fd;
  ioctl(fd, TIOCEXCL);

  const bool applied = ApplyLineSettings(fd);
  const int settingsErrno = errno;
  hungUp_ = false;
  if (applied)
    NoteOpenProblem(OpenProblem::None, path, 0);
  else
    NoteOpenProblem(settingsErrno == ENOTTY ? OpenProblem::NotSerial : OpenProblem::Other, path, settingsErrno);
  // DTR and RTS inactive; a pseudo-terminal has no modem lines and refuses
  // this, which says nothing about whether the line itself works.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIC, &lines);
  SetPortTimeouts(kDefaultLimitMs);
  // A port starts empty, as a real line does: bytes queued while nobody
  // listened (a pty buffers them) belong to no tick of this session.
  tcflush(fd, TCIOFLUSH);
  return applied;
}

bool SerialPort::SetPortTimeouts(int32_t limit) {
  if (!Usable(handle_) || limit < 0) return false;
  // Computed wide: a limit near 2^31 saturates instead of wrapping.
  readLimitMs_ = static_cast<int>(std::min<int64_t>(int64_t{1} + limit, INT_MAX));
  writeLimitMs_ = static_cast<int>(std::min<int64_t>(int64_t{10} + limit, INT_MAX));
  return true;
}

void SerialPort::ClosePort() {
  ReleaseHandle(handle_);
  handle_ = 0;
  hungUp_ = false;
}

void SerialPort::WriteByte(int32_t value) {
  if (!Usable(handle_)) return;
  const int fd = static_cast<int>(handle_);
  const auto byte = static_cast<unsigned char>(static_cast<uint32_t>(value) & 0xFFu);
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(writeLimitMs_);
  for (;;) {
    const ssize_t n = write(fd, &byte, 1);
    if (n == 1) return;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && HangUpErrno(errno)) hungUp_ = true;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;
    if (SteadyClock::now() >= deadline || !WaitFor(fd, POLLOUT, deadline, hungUp_)) return;
  }
}

int32_t SerialPort::ReadByte() {
  if (!Usable(handle_)) return -1;
  const int fd = static_cast<int>(handle_);
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(readLimitMs_);
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = read(fd, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    // 0 is "nothing yet" on a raw terminal with VMIN 0; anything but EAGAIN
    // is a broken line (EIO once a pty's other side is gone).
    if (n < 0 && HangUpErrno(errno)) hungUp_ = true;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    // The deadline is checked here too: a device that keeps reporting
    // "readable" but yields nothing must not hold the caller.
    if (SteadyClock::now() >= deadline || !WaitFor(fd, POLLIN, deadline, hungUp_)) return -1;
  }
}

int SerialPort::PortDescriptor() const { return Usable(handle_) ? static_cast<int>(handle_) : -1; }

namespace {

// After a read found nothing: a hung-up terminal also reads as "nothing"
// (0 bytes), so only its POLLHUP tells the two apart.
bool ReportsHangUp(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

Attempt SerialPort::TryReadByte(uint8_t& byte) {
  const int fd = PortDescriptor();
  if (fd < 0) return Attempt::Failed;
  for (;;) {
    unsigned char b = 0;
    const ssize_t n = read(fd, &b, 1);
    if (n == 1) {
      byte = b;
      return Attempt::Done;
    }
    if (n < 0 && errno == EINTR) continue;
    if ((n < 0 && HangUpErrno(errno)) || ((n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) && ReportsHangUp(fd))) {
      hungUp_ = true;
      return Attempt::HungUp;
    }
    if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) return Attempt::WouldBlock;
    return Attempt::Failed;
  }
}

Attempt SerialPort::TryWriteByte(int32_t value) {
  const int fd = PortDescriptor();
  if (fd < 0) return Attempt::Failed;
  const auto byte = static_cast<unsigned char>(static_cast<uint32_t>(value) & 0xFFu);
  for (;;) {
    const ssize_t n = write(fd, &byte, 1);
    if (n == 1) return Attempt::Done;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && HangUpErrno(errno)) {
      hungUp_ = true;
      return Attempt::HungUp;
    }
    if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) return ReportsHangUp(fd) ? Attempt::HungUp : Attempt::WouldBlock;
    return Attempt::Failed;
  }
}

int32_t SerialPort::ReadWaitingByte() {
  uint8_t b = 0;
  return TryReadByte(b) == Attempt::Done ? b : -1;
}

}  // namespace quibrano

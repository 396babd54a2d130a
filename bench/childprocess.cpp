/*
 * Runs a program as a child with fork and execve, with standard input from /dev/null and output
 * and errors going to a log file. Start builds argv and envp before the fork and reads a
 * close-on-exec pipe to learn whether execve succeeded. On success the pipe closes empty; on
 * failure it carries the child's errno. Running polls with a non-blocking wait4, while Stop sends
 * SIGTERM and then SIGKILL. Both record the exit text and the peak resident memory, and the
 * destructor calls Stop.
 */
#include "childprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "benchenv.h"

extern char** environ;

namespace quibrano::bench {
namespace {

std::string StatusText(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// Copies environ, dropping every entry that starts with a changed name plus "=", and then appends
// the changes: environ A=1,B=3 with change A=2 gives B=3,A=2.
std::vector<std::string> Environment(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : changes) replaced = replaced || entry.rfind(name + "=", 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : changes) env.push_back(name + "=" + value);
  return env;
}

// The pointers point into the strings of texts, so texts must outlive the result unchanged. The
// nullptr at the end is the terminator execve needs.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildProcess::~ChildProcess() { Stop(); }

bool ChildProcess::Start(const Options& options, std::string* error) {
  if (pid_ > 0) {
    *error = "already running";
    return false;
  }
  // Everything the child needs is made before the fork: after it, in a
  // process with threads, only async-signal-safe calls are allowed.
  std::vector<std::string> argTexts{options.program};
  argTexts.insert(argTexts.end(), options.args.begin(), options.args.end());
  std::vector<std::string> envTexts = Environment(options.env);
  std::vector<char*> argv = Pointers(argTexts);
  std::vector<char*> envp = Pointers(envTexts);
  const std::string logPath = options.logPath.empty() ? std::string("/dev/null") : options.logPath;
  // O_CLOEXEC keeps these descriptors out of the exec'd program. The copies dup2 makes onto 0, 1
  // and 2 do not carry the flag.
  const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int report[2];
  if (log < 0 || devNull < 0 || pipe2(report, O_CLOEXEC) != 0) {
    *error = "cannot prepare the child's files: " + std::string(std::strerror(errno));
    if (log >= 0) close(log);
    if (devNull >= 0) close(devNull);
    return false;
  }
  const char* workDir = options.workDir.empty() ? nullptr : options.workDir.c_str();
  const pid_t parent = getpid();

  startedMs_ = SteadyMs();
  const pid_t pid = fork();
  if (pid == 0) {
    // PR_SET_PDEATHSIG kills the child when the parent dies. The getppid check catches a parent
    // that died before the prctl call.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    int failure = 0;
    if (workDir != nullptr && chdir(workDir) != 0) failure = errno;
    if (failure == 0 && (dup2(devNull, 0) < 0 || dup2(log, 1) < 0 || dup2(log, 2) < 0)) failure = errno;
    if (failure == 0) {
      execve(argv[0], argv.data(), envp.data());
      failure = errno;
    }
    // Whether the exec failed or another step did, the parent learns the cause as an errno value.
    if (write(report[1], &failure, sizeof failure) < 0) {
      // The parent sees a closed pipe and a child that exits 127.
    }
    _exit(127);
  }
  // The parent must close its own write end, or the read below would never see end of file after a
  // successful exec.
  close(report[1]);
  close(log);
  close(devNull);
  if (pid < 0) {
    *error = "cannot fork: " + std::string(std::strerror(errno));
    close(report[0]);
    return false;
  }
  pid_ = pid;
  int failure = 0;
  ssize_t got;
  // The read returns 0 when the child's write end closed at exec, and the errno bytes when a step
  // failed.
  do {
    got = read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got > 0) {
    *error = "cannot start " + options.program + ": " + std::strerror(failure);
    // A grace of 0 means SIGTERM is followed at once by SIGKILL and a blocking wait that reaps the
    // failed child.
    Stop(0);
    return false;
  }
  return true;
}

bool ChildProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  rusage usage{};
  const pid_t done = wait4(pid_, &status, WNOHANG, &usage);
  // wait4 returns the pid once the child is reaped and 0 while it still runs. Any other result
  // reports false but leaves pid_ as it was.
  if (done == pid_) {
    ended_ = StatusText(status);
    // The value is divided by 1024 on the basis that Linux reports ru_maxrss in kilobytes.
    peakResidentMb_ = static_cast<double>(usage.ru_maxrss) / 1024.0;
    pid_ = -1;
    return false;
  }
  return done == 0;
}

std::string ChildProcess::Stop(int graceMs) {
  if (pid_ <= 0) return ended_;
  kill(pid_, SIGTERM);
  // Checks every 10 ms until the deadline, so the default waits about 5 s before SIGKILL.
  const double deadline = SteadyMs() + graceMs;
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = wait4(pid_, &status, WNOHANG, &usage);
    if (done == pid_) break;
    if (SteadyMs() >= deadline) {
      kill(pid_, SIGKILL);
      wait4(pid_, &status, 0, &usage);
      break;
    }
    SleepMs(10);
  }
  pid_ = -1;
  ended_ = StatusText(status);
  peakResidentMb_ = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return ended_;
}

}  // namespace quibrano::bench

#include "seriallink.h"

#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <optional>

#include "runcontrol.h"
#include "serialport.h"
#include "store.h"

namespace quibrano {

namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// "COM1 (/dev/ttyUSB0)" for the journal; a link such as a by-id name also
// shows where it leads now ("COM1 (/dev/serial/by-id/usb-x = /dev/ttyUSB3)"),
// so a replugged adapter's new number is seen.
QString DeviceText(const std::string& spec) {
  QString name = QString::fromLatin1(spec.substr(0, spec.find(':')).c_str()).toUpper();
  const std::string path = DevicePathFor(spec);
  if (path.empty()) return name;
  QString shown = QString::fromLocal8Bit(path.c_str());
  std::error_code error;
  if (std::filesystem::is_symlink(path, error)) {
    const std::filesystem::path target = std::filesystem::canonical(path, error);
    if (!error) shown += QStringLiteral(" = ") + QString::fromLocal8Bit(target.c_str());
  }
  return name + QStringLiteral(" (%1)").arg(shown);
}

}  // namespace

// Passes on to the window what changed, and notes the board's comings and
// goings in the journal. The poll cycle shows the port and the adapter at
// every tick; a tick at rest changes neither, and telling the owner nothing
// new would cost it work twenty times a second.
class SerialLink::ShownView : public LinkView {
 public:
  ShownView(const SerialLink& link, LinkView& view) : link_(link), view_(view) {}
  void ShowPort(int32_t portNumber, bool open) override {
    // Whether the device is there belongs to the port's line too: its
    // coming back is shown with the next tick.
    const PortShown now{portNumber, open, link_.DeviceGone()};
    if (port_ == now) return;
    port_ = now;
    view_.ShowPort(portNumber, open);
  }
  void ShowAdapter(bool connected) override {
    if (adapterTold_ != connected) view_.ShowAdapter(connected);
    adapterTold_ = connected;
    if (connected == connected_) return;
    if (connected)
      qCInfo(lcLink).noquote() << DeviceText(link_.store_.PortSpec) << "adapter connected";
    else if (link_.store_.PortOpen)
      qCWarning(lcLink).noquote() << DeviceText(link_.store_.PortSpec) << "adapter lost";
    connected_ = connected;
  }
  void ShowRelay(int r, bool on) override { view_.ShowRelay(r, on); }
  void ShowInput(int k, bool closed) override { view_.ShowInput(k, closed); }
  void ShowRunState(bool linkOpen) override { view_.ShowRunState(linkOpen); }
  void SetPortProblem(const std::string& reason) override { view_.SetPortProblem(reason); }
  // The device hung up, which its own line says: no second line for the
  // adapter going with it.
  void DeviceGone() { connected_ = false; }

 private:
  struct PortShown {
    int32_t number;
    bool open;
    bool gone;
    bool operator==(const PortShown&) const = default;
  };
  const SerialLink& link_;
  LinkView& view_;
  std::optional<PortShown> port_;
  std::optional<bool> adapterTold_;
  bool connected_ = false;
};

SerialLink::SerialLink(Store& store, LinkView& view, QObject* parent)
    : QObject(parent), store_(store), shown_(std::make_unique<ShownView>(*this, view)), cycle_(store, *shown_) {
  limit_ = new QTimer(this);
  limit_->setSingleShot(true);
  limit_->setTimerType(Qt::PreciseTimer);
  connect(limit_, &QTimer::timeout, this, &SerialLink::OnLimit);
  reopen_ = new QTimer(this);
  reopen_->setInterval(kReopenMs);
  connect(reopen_, &QTimer::timeout, this, &SerialLink::Reopen);
}

SerialLink::~SerialLink() {
  StopWaiting();
  reopen_->stop();
  // The notifier watches the port's descriptor: it goes before the port
  // closes it.
  delete writeReady_;
}

// --- run control ---------------------------------------------------------------

bool SerialLink::Open() {
  const bool opened = port_.OpenPort(store_.PortSpec);
  if (opened) {
    store_.PortOpen = true;
    gone_ = false;
    neverOpened_ = false;
    reopen_->stop();
    cycle_.Forget();
    NoteProblem({}, false);
    qCInfo(lcLink).noquote() << DeviceText(store_.PortSpec) << "opened";
  } else if (port_.LastOpenProblem() == OpenProblem::NoDevice) {
    // Nothing to wait for: the port names no device at all.
    NoteProblem(port_.LastOpenProblemText(), true);
  } else {
    // The device may still come (a service started before its adapter was
    // plugged in): the run is on, and the device is tried as after a
    // hang-up.
    port_.ClosePort();
    store_.PortOpen = true;
    if (!gone_) neverOpened_ = true;
    gone_ = true;
    reopen_->start();
    NoteProblem(port_.LastOpenProblemText(), true, QStringLiteral("; trying again every %1 s").arg(kReopenMs / 1000));
    shown_->ShowAdapter(false);
  }
  if (store_.PortOpen) shown_->ShowRunState(true);
  return opened;
}

void SerialLink::Start() {
  for (auto& timer : store_.SecondsTimer) timer.Elapsed = 0;
  Open();
}

void SerialLink::Stop() {
  StopWaiting();
  cycle_.Abort();
  busy_ = false;
  tickPending_ = false;
  if (store_.PortOpen) port_.ClosePort();
  store_.PortOpen = false;
  if (gone_) {
    gone_ = false;
    neverOpened_ = false;
    reopen_->stop();
    NoteProblem({}, false);
  }
  shown_->ShowRunState(false);
}

void SerialLink::ChoosePort(int index) { quibrano::ChoosePort(store_, index); }

// --- the poll cycle on the event loop ------------------------------------------------

void SerialLink::Tick() {
  if (busy_) {
    tickPending_ = true;
    return;
  }
  RunTick();
}

void SerialLink::RunTick() {
  busy_ = true;
  Perform(cycle_.Begin(!gone_, SteadyMs(), Reads::AtOnce));
}

void SerialLink::FinishTick(const RelayChanges& inputChanges, PollOutcome poll) {
  busy_ = false;
  if (!inputChanges.empty() || poll != PollOutcome::None) emit tickFinished(inputChanges, poll);
  if (tickPending_) {
    tickPending_ = false;
    RunTick();
  }
}

// Runs the cycle's steps. Reads take what has come and never wait: the
// board's answer waits in the line until the next tick, so the loop wakes
// only for Timer1. A write the line cannot take at once (a full output
// queue) is handed to the event loop, up to the write limit.
void SerialLink::Perform(LinkStep step) {
  for (;;) {
    uint8_t b = 0;
    switch (step.kind) {
      case LinkStep::Done:
        FinishTick(step.inputChanges, step.poll);
        return;
      case LinkStep::Write:
        switch (port_.TryWriteByte(step.byte)) {
          case Attempt::WouldBlock:
            pendingByte_ = step.byte;
            WaitToWrite();
            return;
          case Attempt::HungUp:
            Lose();
            return;
          case Attempt::Done:
          case Attempt::Failed:  // the write's outcome is not reported
            step = cycle_.Written(SteadyMs());
            break;
        }
        break;
      case LinkStep::Read:
      case LinkStep::ReadWaiting:
        switch (port_.TryReadByte(b)) {
          case Attempt::Done:
            step = cycle_.Read(b, SteadyMs());
            break;
          case Attempt::HungUp:
            Lose();
            return;
          case Attempt::WouldBlock:
          case Attempt::Failed:
            step = cycle_.Read(-1, SteadyMs());
            break;
        }
        break;
    }
  }
}

void SerialLink::WaitToWrite() {
  const int fd = port_.PortDescriptor();
  if (fd != notifierFd_) {
    delete writeReady_;
    writeReady_ = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    writeReady_->setEnabled(false);
    connect(writeReady_, &QSocketNotifier::activated, this, &SerialLink::OnWritable);
    notifierFd_ = fd;
  }
  writing_ = true;
  writeReady_->setEnabled(true);
  limit_->start(port_.WriteLimitMs());
}

void SerialLink::StopWaiting() {
  writing_ = false;
  limit_->stop();
  if (writeReady_ != nullptr) writeReady_->setEnabled(false);
}

void SerialLink::OnWritable() {
  if (!writing_) return;
  const Attempt attempt = port_.TryWriteByte(pendingByte_);
  if (attempt == Attempt::WouldBlock) return;  // not yet: the limit still runs
  StopWaiting();
  Written(attempt);
}

void SerialLink::OnLimit() {
  if (!writing_) return;
  StopWaiting();
  // One last try: room that came in time is not lost because the loop was
  // busy when it came.
  Written(port_.TryWriteByte(pendingByte_));
}

void SerialLink::Written(Attempt attempt) {
  if (attempt == Attempt::HungUp) {
    Lose();
    return;
  }
  Perform(cycle_.Written(SteadyMs()));
}

// --- the device going and coming back ----------------------------------------------------

void SerialLink::Lose() {
  StopWaiting();
  cycle_.Abort();
  port_.ClosePort();
  gone_ = true;
  qCWarning(lcLink).noquote() << DeviceText(store_.PortSpec) << "hung up; opening it again every"
                              << kReopenMs / 1000 << "s";
  shown_->DeviceGone();
  shown_->ShowAdapter(false);
  reopen_->start();
  emit deviceLost();
  FinishTick();
}

void SerialLink::Reopen() {
  if (!gone_ || !store_.PortOpen) {
    reopen_->stop();
    return;
  }
  if (port_.OpenPort(store_.PortSpec)) {
    gone_ = false;
    reopen_->stop();
    cycle_.Forget();
    NoteProblem({}, false);
    qCInfo(lcLink).noquote() << DeviceText(store_.PortSpec) << (neverOpened_ ? "opened" : "device back");
    neverOpened_ = false;
    emit deviceBack();
    return;
  }
  NoteProblem(port_.LastOpenProblemText(), false);
  port_.ClosePort();  // a refused device is not held between attempts
}

void SerialLink::NoteProblem(const std::string& problem, bool always, const QString& then) {
  const bool changed = problem != problem_;
  problem_ = problem;
  if (changed || always) shown_->SetPortProblem(problem);
  if (problem.empty() || !(changed || always)) return;
  QString line = DeviceText(store_.PortSpec) + QStringLiteral(" cannot be opened: ") +
                 QString::fromLocal8Bit(problem.c_str()) + then;
  qCWarning(lcLink).noquote() << line;
}

}  // namespace quibrano

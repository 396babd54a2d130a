// The serial link on the event loop: run control (START, STOP, the open at
// start-up, the port choice) and the poll cycle, whose tick writes its byte
// and takes what the board has sent since the last tick, never waiting for
// it: the answer to a tick is read by the next one, so at rest the loop
// wakes only for Timer1. When the device hangs up (an
// unplugged adapter) the link keeps its run state, closes the descriptor
// and opens the same device again every two seconds until it is back; a
// device that is missing or refused at the open of start-up or START is
// tried the same way, with the run on.
#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <memory>
#include <string>

#include "linkview.h"
#include "logcategories.h"
#include "pollcycle.h"
#include "serialport.h"

class QSocketNotifier;
class QTimer;

namespace quibrano {

// Link events for the journal: opened, open failed and why, adapter
// connected or lost, device hung up, device back.

class SerialLink : public QObject {
  Q_OBJECT
 public:
  static constexpr int kReopenMs = 2000;

  SerialLink(Store& store, LinkView& view, QObject* parent = nullptr);
  ~SerialLink() override;

  // Timer1's tick (the caller owns the 50 ms timer). A tick that comes while
  // the last one still waits to write (a line that takes no byte) runs as
  // soon as that one ends, as a timer held up by a blocking tick would.
  void Tick();
  // The open of start-up and of START: opens PortSpec; on success the link
  // is open and the run state shown. A failure says why (log, tooltip);
  // unless the port names no device at all, the run is on all the same and
  // the device is tried every kReopenMs until it opens. True when it opened
  // now.
  bool Open();
  // START: every seconds timer's Elapsed := 0 (even if the open fails), Open.
  void Start();
  // STOP: closes the port if open, marks the link stopped, shows it.
  void Stop();
  // The port list: PortNumber := index + 1; PortSpec spelled "COM".
  void ChoosePort(int index);

  bool Busy() const { return busy_; }
  // The run state is open but the device hung up or never opened; reopen
  // attempts run.
  bool DeviceGone() const { return gone_; }
  const std::string& PortProblem() const { return problem_; }
  // The device connection itself, for a look at its state.
  const SerialPort& Port() const { return port_; }

 signals:
  // A tick ended that has something to tell: the relays its input logic
  // changed, with their causes, or the poll cycle it closed. A tick at rest
  // (most of them) says nothing.
  void tickFinished(const quibrano::RelayChanges& inputChanges, quibrano::PollOutcome poll);
  void deviceLost();
  void deviceBack();

 private:
  class ShownView;

  void RunTick();
  void Perform(LinkStep step);
  void WaitToWrite();
  void StopWaiting();
  void OnWritable();
  void OnLimit();
  // What a write that waited ended with: the device gone, or the next step.
  void Written(Attempt attempt);
  void Lose();
  void Reopen();
  // The tooltip and the journal learn a new reason (or always, at an open
  // asked for); then is added to the journal line.
  void NoteProblem(const std::string& problem, bool always, const QString& then = {});
  void FinishTick(const RelayChanges& inputChanges = {}, PollOutcome poll = PollOutcome::None);

  Store& store_;
  SerialPort port_;
  std::unique_ptr<ShownView> shown_;
  PollCycle cycle_;
  QSocketNotifier* writeReady_ = nullptr;
  int notifierFd_ = -1;
  QTimer* limit_ = nullptr;
  QTimer* reopen_ = nullptr;
  bool writing_ = false;  // a write waits for room in the line
  uint8_t pendingByte_ = 0;
  bool busy_ = false;
  bool tickPending_ = false;
  bool gone_ = false;
  bool neverOpened_ = false;  // gone since the open of start-up or START failed
  std::string problem_;
};

}  // namespace quibrano

// The 50 ms conversation with the board (Timer1Timer's logic), as a machine
// that says which byte to write or read next, so one and the same logic runs
// over a blocking port (tests, a scripted source) and over the event loop
// (SerialLink, which waits with notifiers and timers).
#pragma once

#include <cstdint>
#include <optional>

#include "linkview.h"
#include "relaycause.h"
#include "serialport.h"
#include "store.h"

namespace quibrano {

// Where a blocking tick's bytes go: the serial module in the program, a
// scripted source in tests.
class BytePort {
 public:
  virtual ~BytePort() = default;
  virtual void WriteByte(int32_t value) = 0;
  // Waits up to the read limit; -1 when nothing came.
  virtual int32_t ReadByte() = 0;
  // Only a byte already waiting; -1 at once otherwise. A scripted source,
  // whose bytes all wait already, reads as usual.
  virtual int32_t ReadWaitingByte() { return ReadByte(); }
  // A monotonic clock in milliseconds for the drain's time bound; scripted
  // ports in tests give their own, so the bound is tested without waiting.
  virtual int64_t NowMs();
};

// One tick drains at most this many bytes and stops starting reads after
// this long, so a device that sends without pause cannot hold the window;
// what is left waits for the next tick.
constexpr int kDrainMaxBytes = 64;
constexpr int64_t kDrainMaxMs = 30;

// A serial port as a BytePort: a tick run to its end in one go, waiting on
// the line itself (the blocking tick the benchmarks measure).
class SerialBytePort : public BytePort {
 public:
  explicit SerialBytePort(SerialPort& port) : port_(port) {}
  void WriteByte(int32_t value) override { port_.WriteByte(value); }
  int32_t ReadByte() override { return port_.ReadByte(); }
  int32_t ReadWaitingByte() override { return port_.ReadWaitingByte(); }

 private:
  SerialPort& port_;
};

// How a tick's reads meet the line.
enum class Reads : uint8_t {
  // A read waits up to the port's read limit, as on a blocking port: a byte
  // that comes within the limit belongs to the tick that waited for it.
  Wait,
  // A read takes only what has come; the tick waits for nothing, so the
  // board's answer is taken by the next tick. An acknowledge found first
  // answered the ticks before: it counts for the cycle it came in, before
  // this tick's phase step, and ends nothing of this tick; the bytes behind
  // it are this tick's, as they were when the answer came within its tick.
  AtOnce,
};

// A poll cycle is six ticks from one poll byte to the next; the tick that
// starts the next one judges the last.
enum class PollOutcome : uint8_t {
  None,      // this tick closed no cycle
  Answered,  // the board acknowledged the poll byte within its cycle
  TimedOut,  // no acknowledge came within the cycle
};

// What the cycle wants from the line next.
struct LinkStep {
  enum Kind { Done, Write, Read, ReadWaiting };
  Kind kind = Done;
  uint8_t byte = 0;  // the byte of a Write
  // With Done: the relays the input logic changed at the tick's end, each
  // with its input mode as the cause, for the controller to report.
  RelayChanges inputChanges = {};
  // With Done: the poll cycle this tick closed, for the controller to count.
  PollOutcome poll = PollOutcome::None;
};

class PollCycle {
 public:
  PollCycle(Store& store, LinkView& view) : store_(store), view_(view) {}

  // Starts a tick: the status texts, then the phase step. A stopped link, or
  // one whose device is gone (deviceThere false), ends the tick here.
  LinkStep Begin(bool deviceThere, int64_t nowMs, Reads reads = Reads::Wait);
  // The write asked for has been made (or given up at its limit).
  LinkStep Written(int64_t nowMs);
  // The read asked for gave b (0..255), or -1 when nothing came.
  LinkStep Read(int32_t b, int64_t nowMs);
  // The device went away in the middle of a tick: nothing more of it runs.
  void Abort();
  // A fresh open starts with nothing waiting, a kept byte included.
  void Forget() { carried_.reset(); }

  // One whole tick on a port; the input logic's changes.
  RelayChanges Tick(BytePort& port, Reads reads = Reads::Wait);

 private:
  enum class Stage { Idle, Late, PollWrite, Drain, RelayWrite };
  // The steps; the public calls add the closed cycle to the tick's Done
  // step, whichever step it comes from.
  LinkStep BeginStep(bool deviceThere, int64_t nowMs);
  LinkStep PhaseStep(int64_t nowMs);
  LinkStep WrittenStep(int64_t nowMs);
  LinkStep ReadStep(int32_t b, int64_t nowMs);
  LinkStep Out(LinkStep step);
  LinkStep NextRead(int64_t nowMs);
  LinkStep EndDrain();
  // The debounce and the input logic: the tick's Done step.
  LinkStep Finish();

  Store& store_;
  LinkView& view_;
  Stage stage_ = Stage::Idle;
  Reads reads_ = Reads::Wait;
  int64_t drainStartMs_ = 0;
  int drained_ = 0;
  bool acknowledged_ = false;
  // The acknowledge of this tick was the cycle's first: only that one holds
  // the relay byte back.
  bool firstAcknowledge_ = false;
  std::optional<int32_t> input_;
  // The tick's first read found nothing waiting (reads at once only).
  bool lineEmpty_ = false;
  // A byte read behind an acknowledge belongs to the next tick.
  std::optional<int32_t> carried_;
  uint8_t sentRelays_ = 0;
  // A poll byte went out since the last cycle was judged: the first judgement
  // after the start comes before any poll and judges nothing.
  bool polled_ = false;
  PollOutcome closed_ = PollOutcome::None;
};

}  // namespace quibrano

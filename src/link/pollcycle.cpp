#include "pollcycle.h"

#include <chrono>
#include <string>

#include "relayword.h"
#include "serialport.h"
#include "store.h"

namespace quibrano {

int64_t BytePort::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

constexpr uint8_t kPollByte = 0x73;
constexpr int32_t kAcknowledge = 0x78;
constexpr int32_t kPhases = 6;

void DebounceInput(Store& store, LinkView& view, int32_t v) {
  // Compared unreduced on purpose: a byte with any of bits 2..7 set can never
  // equal the 8-bit PrevInputBits, so it is never accepted.
  const int32_t w = v * 64;
  if (w != store.PrevInputBits) store.Debounce = 0;
  store.Debounce = static_cast<uint8_t>((store.Debounce + 1u) & 0xFFu);
  if (store.Debounce >= 2) {
    store.Debounce = 100;
    store.K1Closed = (v & 1) == 0;
    store.K2Closed = (v & 2) == 0;
    view.ShowInput(0, store.K1Closed);
    view.ShowInput(1, store.K2Closed);
  }
  store.PrevInputBits = static_cast<uint8_t>(w & 0xFF);
}

}  // namespace

LinkStep PollCycle::Begin(bool deviceThere, int64_t nowMs, Reads reads) {
  closed_ = PollOutcome::None;
  reads_ = reads;
  return Out(BeginStep(deviceThere, nowMs));
}
LinkStep PollCycle::Written(int64_t nowMs) { return Out(WrittenStep(nowMs)); }
LinkStep PollCycle::Read(int32_t b, int64_t nowMs) { return Out(ReadStep(b, nowMs)); }

LinkStep PollCycle::Out(LinkStep step) {
  if (step.kind == LinkStep::Done && closed_ != PollOutcome::None) {
    step.poll = closed_;
    closed_ = PollOutcome::None;
  }
  return step;
}

LinkStep PollCycle::BeginStep(bool deviceThere, int64_t nowMs) {
  stage_ = Stage::Idle;
  view_.ShowPort(store_.PortNumber, store_.PortOpen);
  if (!store_.PortOpen) {
    view_.ShowAdapter(false);
    return {};
  }
  if (!deviceThere) {
    // Run state kept, nothing to talk to: no phase step, no input logic.
    view_.ShowAdapter(false);
    return {};
  }
  drained_ = 0;
  lineEmpty_ = false;
  // A byte kept from the last tick came before anything that waits now.
  if (reads_ == Reads::AtOnce && !carried_) {
    stage_ = Stage::Late;
    return {LinkStep::ReadWaiting};
  }
  return PhaseStep(nowMs);
}

LinkStep PollCycle::PhaseStep(int64_t nowMs) {
  if (store_.PollPhase == kPhases - 1) {
    view_.ShowAdapter(store_.AdapterAnswered);
    if (polled_) closed_ = store_.AdapterAnswered ? PollOutcome::Answered : PollOutcome::TimedOut;
    polled_ = false;
  }
  const int64_t next = int64_t{store_.PollPhase} + 1;
  if (next >= kPhases) {
    store_.PollPhase = 0;
    store_.AdapterAnswered = false;
  } else {
    store_.PollPhase = static_cast<int32_t>(next);
  }
  acknowledged_ = false;
  firstAcknowledge_ = false;
  input_.reset();
  if (store_.PollPhase == 0) {
    stage_ = Stage::PollWrite;
    polled_ = true;
    return {LinkStep::Write, kPollByte};
  }
  stage_ = Stage::PollWrite;  // the drain starts as after a write
  return WrittenStep(nowMs);
}

LinkStep PollCycle::WrittenStep(int64_t nowMs) {
  if (stage_ == Stage::PollWrite) {
    stage_ = Stage::Drain;
    drainStartMs_ = nowMs;
    if (carried_) {
      const int32_t b = *carried_;
      carried_.reset();
      return ReadStep(b, nowMs);
    }
    // The line was empty a moment ago, and the board answers nothing that
    // fast (a byte takes 8 ms at 1200 baud): the next tick reads it.
    if (lineEmpty_) return EndDrain();
    return NextRead(nowMs);
  }
  if (stage_ == Stage::RelayWrite) {
    for (int r = 0; r < kRelays; ++r) view_.ShowRelay(r, ((sentRelays_ >> r) & 1u) != 0);
    if (!acknowledged_) return Finish();
  }
  stage_ = Stage::Idle;
  return {};
}

LinkStep PollCycle::NextRead(int64_t nowMs) {
  if (drained_ >= kDrainMaxBytes || nowMs - drainStartMs_ >= kDrainMaxMs) return EndDrain();
  // Behind an acknowledge only what already waits is read: a board that
  // floods acknowledges cannot build a backlog that holds the link behind.
  return {reads_ == Reads::AtOnce || acknowledged_ ? LinkStep::ReadWaiting : LinkStep::Read};
}

LinkStep PollCycle::ReadStep(int32_t b, int64_t nowMs) {
  if (stage_ == Stage::Late) {
    if (b == kAcknowledge) {
      store_.AdapterAnswered = true;
      if (++drained_ < kDrainMaxBytes) return {LinkStep::ReadWaiting};
    } else if (b >= 0 && b <= 255) {
      carried_ = b;  // this tick's first byte
    } else {
      lineEmpty_ = true;
    }
    return PhaseStep(nowMs);
  }
  if (stage_ != Stage::Drain) return {};
  if (b < 0 || b > 255) return EndDrain();
  ++drained_;
  if (b == kAcknowledge) {
    if (!acknowledged_) {
      acknowledged_ = true;
      firstAcknowledge_ = !store_.AdapterAnswered;
    }
    store_.AdapterAnswered = true;
    return NextRead(nowMs);
  }
  if (acknowledged_) {
    // The tick ended at the acknowledge; this byte is the next tick's first.
    carried_ = b;
    return EndDrain();
  }
  input_ = b;
  return NextRead(nowMs);
}

LinkStep PollCycle::EndDrain() {
  if (acknowledged_) {
    // The tick ends at the acknowledge: no input bits, no input logic, and
    // the input byte read before it is dropped. Only the cycle's first
    // acknowledge costs the cycle its relay byte; a repeated one (a board
    // that floods them) must not keep the relays from the board.
    if (store_.PollPhase == 2 && !firstAcknowledge_) {
      sentRelays_ = static_cast<uint8_t>(store_.RelayWord & 0x3F);
      stage_ = Stage::RelayWrite;
      return {LinkStep::Write, sentRelays_};
    }
    stage_ = Stage::Idle;
    return {};
  }
  store_.RelayWord &= 0x3F;
  if (store_.PollPhase == 2) {
    sentRelays_ = store_.RelayWord;
    stage_ = Stage::RelayWrite;
    return {LinkStep::Write, sentRelays_};
  }
  return Finish();
}

LinkStep PollCycle::Finish() {
  stage_ = Stage::Idle;
  if (input_) DebounceInput(store_, view_, *input_);
  store_.RelayWord |= store_.PrevInputBits;
  LinkStep done;
  done.inputChanges = EvaluateInputLogic(store_);
  return done;
}

void PollCycle::Abort() {
  stage_ = Stage::Idle;
  closed_ = PollOutcome::None;
  carried_.reset();
}

RelayChanges PollCycle::Tick(BytePort& port, Reads reads) {
  LinkStep step = Begin(true, port.NowMs(), reads);
  while (step.kind != LinkStep::Done) {
    switch (step.kind) {
      case LinkStep::Write:
        port.WriteByte(step.byte);
        step = Written(port.NowMs());
        break;
      case LinkStep::Read:
      case LinkStep::ReadWaiting: {
        // The clock is read after the read: the drain's bound counts its time.
        const int32_t b = step.kind == LinkStep::Read ? port.ReadByte() : port.ReadWaitingByte();
        step = Read(b, port.NowMs());
        break;
      }
      case LinkStep::Done:
        break;
    }
  }
  return std::move(step.inputChanges);
}

}  // namespace quibrano

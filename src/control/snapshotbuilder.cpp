#include "snapshotbuilder.h"

#include <QDateTime>

#include "clock.h"
#include "datetime.h"
#include "modetexts.h"
#include "serialport.h"
#include "suntimes.h"

namespace quibrano {
namespace {

std::string SunTimeText(const SunTimeRule& t) {
  std::string text = SunOffsetText(*t.follow);
  if (t.notBefore) text += ", not before " + SecondText(*t.notBefore);
  if (t.notAfter) text += ", not after " + SecondText(*t.notAfter);
  return text;
}

// Days from 30 December 1899 to 1 January 1970.
const int64_t kUnixEpochDay = DaysFromCivil({1970, 1, 1});

}  // namespace

std::pair<int64_t, int32_t> InstantOf(const LocalTime& now) {
  const int64_t localSeconds = (now.day - kUnixEpochDay) * 86400 + now.ms / 1000;
  const CivilDate d = CivilFromDays(now.day);
  const QDateTime local(QDate(d.year, d.month, d.day), QTime(0, 0).addMSecs(now.ms), Qt::LocalTime);
  const int32_t offset = local.isValid() ? local.offsetFromUtc() : 0;
  return {localSeconds - offset, offset};
}

void SnapshotBuilder::Switched(const RelayChange& change) {
  if (change.relay >= 0 && change.relay < kRelays) lastCause_[static_cast<size_t>(change.relay)] = change.cause;
}

std::optional<RelayCause> SnapshotBuilder::HeldBy(int r) const {
  const int32_t mode = store_.Modes(r);
  if (mode >= IfK1 && mode <= IfK1XorK2) return RelayCause{CauseKind::InputLogic, 0, ModeText(mode), false};
  // The rule of the mode holds the relay once it has switched it; anything
  // else that switched it since (T button, remote, MQTT, RESET) lets go.
  CauseKind rule;
  switch (mode) {
    case Timer: rule = CauseKind::TimerProgram; break;
    case SecTimer: rule = CauseKind::SecondsTimer; break;
    case Random: rule = CauseKind::RandomWindow; break;
    case ClockPulse: rule = CauseKind::ClockPulse; break;
    default: return std::nullopt;
  }
  const std::optional<RelayCause>& last = lastCause_[static_cast<size_t>(r)];
  if (last && last->kind == rule) return last;
  return std::nullopt;
}

void SnapshotBuilder::ProgramsToday(Snapshot& s, int64_t tickDay) const {
  using Source = ProgramTimeToday::Source;
  // The engine's times of the day when it has them; after an edit of the
  // rules they are computed here until the next tick does.
  const int64_t day = tickDay != 0 ? tickDay : GetClock().Now().day;
  const SunDayTimes times = SunDayTimesOf(store_, day);
  for (int r = 0; r < kRelays; ++r) {
    for (int p = 0; p < kSlots; ++p) {
      const ProgramSunRule& rule = store_.Rules.programs[static_cast<size_t>(r)][static_cast<size_t>(p)];
      ProgramToday& today = s.relays[static_cast<size_t>(r)].programsToday[static_cast<size_t>(p)];
      for (const bool start : {true, false}) {
        const SunTimeRule& follows = start ? rule.start : rule.end;
        const SunTime& sun = (start ? times.start : times.end)[static_cast<size_t>(r)][static_cast<size_t>(p)];
        ProgramTimeToday& t = start ? today.start : today.end;
        t.second = SecondOfDay(start ? store_.ProgramStart(r, p) : store_.ProgramEnd(r, p));
        if (!follows.follow) continue;
        t.rule = SunTimeText(follows);
        if (rule.twilight != Twilight::Official) t.rule += std::string(", ") + TwilightName(rule.twilight) + " twilight";
        if (!store_.Location) {
          t.source = Source::NoLocation;
        } else if (sun.kind == SunTime::Kind::NoSwitch) {
          t.source = Source::NoEvent;
          t.second = 0;
        } else if (sun.kind == SunTime::Kind::Instant) {
          const LocalSecond at = LocalSecondOf(sun, day);
          t.source = Source::Sun;
          t.second = at.second;
          if (at.dayShift != 0) t.otherDay = day + at.dayShift;
        }
      }
    }
  }
}

Snapshot SnapshotBuilder::Build(const Reported& reported, const Snapshot& previous) {
  Snapshot s;
  for (int r = 0; r < kRelays; ++r) {
    RelaySnapshot& relay = s.relays[static_cast<size_t>(r)];
    relay.caption = reported.captions[static_cast<size_t>(r)];
    relay.mode = store_.Modes(r);
    relay.on = ((store_.RelayWord >> r) & 1u) != 0;
    relay.heldBy = HeldBy(r);
  }
  s.inputCaptions = {reported.captions[6], reported.captions[7]};
  s.k1Closed = store_.K1Closed;
  s.k2Closed = store_.K2Closed;
  s.inputsKnown = reported.inputsShown || previous.inputsKnown;
  s.sentRelays = reported.sent;
  s.adapter = reported.adapter;
  s.link = !store_.PortOpen ? LinkState::Stopped : reported.deviceGone ? LinkState::WaitingForDevice : LinkState::Open;
  s.linkProblem = reported.portProblem;
  s.portIndex = store_.PortNumber >= 1 && store_.PortNumber <= 8 ? store_.PortNumber - 1 : -1;
  s.port = reported.port;
  if (store_.PortSpec != deviceSpec_) {
    deviceSpec_ = store_.PortSpec;
    device_ = DevicePathFor(deviceSpec_);
  }
  s.device = device_;
  s.remote = !reported.listening    ? RemoteServerState::Off
             : reported.remoteSwitch ? RemoteServerState::Listening
                                     : RemoteServerState::Dropping;
  s.remoteSwitch = reported.remoteSwitch;
  s.remotePort = reported.listening ? reported.listeningPort : 0;
  s.remoteClients = reported.clients;
  s.dropWaiting = reported.dropWaiting;
  s.epochSeconds = reported.tickEpochSeconds;
  s.utcOffsetSeconds = reported.tickUtcOffset;
  s.localDay = reported.tickDay;
  s.dateLine = reported.dateLine;
  s.timeLine = reported.timeLine;
  s.relayStateProblem = reported.relayStateProblem;
  ProgramsToday(s, reported.tickDay);
  return s;
}

}  // namespace quibrano

#include "relaycause.h"

namespace quibrano {

const char* CauseName(CauseKind kind) {
  switch (kind) {
    case CauseKind::TButton: return "T button";
    case CauseKind::TimerProgram: return "timer program";
    case CauseKind::InputLogic: return "input logic";
    case CauseKind::SecondsTimer: return "seconds timer";
    case CauseKind::RandomWindow: return "random window";
    case CauseKind::ClockPulse: return "clock pulse";
    case CauseKind::Remote: return "remote";
    case CauseKind::Mqtt: return "MQTT";
    case CauseKind::Reset: return "RESET";
    case CauseKind::Load: return "load";
    case CauseKind::Restored: return "restored";
    case CauseKind::Holiday: return "holiday";
    case CauseKind::Web: return "web";
  }
  return "other";
}

std::string CauseText(const RelayCause& cause) {
  std::string text = CauseName(cause.kind);
  switch (cause.kind) {
    case CauseKind::TimerProgram:
      text.append(" ").append(std::to_string(cause.index));
      if (!cause.detail.empty()) text.append(" (").append(cause.detail).append(")");
      break;
    case CauseKind::InputLogic:
      if (!cause.detail.empty()) text.append(" (").append(cause.detail).append(")");
      break;
    case CauseKind::RandomWindow: text.append(" ").append(std::to_string(cause.index)); break;
    case CauseKind::Remote:
    case CauseKind::Web:
      if (!cause.detail.empty()) text.append(" ").append(cause.detail);
      break;
    default: break;
  }
  if (cause.caughtUp) text += ", caught up";
  return text;
}

RelayChanges ChangesBetween(uint8_t before, uint8_t after, const RelayCause& cause) {
  RelayChanges changes;
  for (int r = 0; r < 6; ++r) {
    const bool was = (before >> r) & 1u;
    const bool is = (after >> r) & 1u;
    if (was != is) changes.push_back({r, is, cause});
  }
  return changes;
}

}  // namespace quibrano

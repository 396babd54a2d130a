#include "relaycause.h"

namespace quibrano {

std::string CauseText(const RelayCause& cause) {
  std::string text;
  switch (cause.kind) {
    case CauseKind::TButton: text = "T button"; break;
    case CauseKind::TimerProgram:
      text = "timer program " + std::to_string(cause.index);
      if (!cause.detail.empty()) text += " (" + cause.detail + ")";
      break;
    case CauseKind::InputLogic:
      text = "input logic";
      if (!cause.detail.empty()) text += " (" + cause.detail + ")";
      break;
    case CauseKind::SecondsTimer: text = "seconds timer"; break;
    case CauseKind::RandomWindow: text = "random window " + std::to_string(cause.index); break;
    case CauseKind::ClockPulse: text = "clock pulse"; break;
    case CauseKind::Remote: text = cause.detail.empty() ? "remote" : "remote " + cause.detail; break;
    case CauseKind::Mqtt: text = "MQTT"; break;
    case CauseKind::Reset: text = "RESET"; break;
    case CauseKind::Load: text = "load"; break;
    case CauseKind::Restored: text = "restored"; break;
    case CauseKind::Holiday: text = "holiday"; break;
    case CauseKind::Web: text = cause.detail.empty() ? "web" : "web " + cause.detail; break;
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

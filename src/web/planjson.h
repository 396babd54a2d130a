// The plan as the API, the page and `quibrano --plan --json` give it, and
// as the command line's table: local dates and times, the instant with its
// offset, the rule.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <array>
#include <optional>
#include <string>

#include "planvalues.h"
#include "store.h"

namespace quibrano {

// "2027-01-15T20:00:00+01:00".
QString InstantText(int64_t utcSeconds, int32_t utcOffsetSeconds);

// {"at": ..., "on": true, "rule": "timer program 1 (Mo-So, ...)"} of the
// relay's next switch; null when none is known.
QJsonValue NextSwitchJson(const std::optional<PlanSwitch>& next);

// A request's "days": fallback when absent, nullopt when not a whole
// number from 1 to most.
std::optional<int> DaysParameter(const QString& text, int fallback, int most);

// captions: relays 1..6 as the settings file holds them.
QJsonObject PlanJson(const Plan& plan, const std::array<std::string, kRelays>& captions);

// One relay's plan in words, a line each, for a person at a terminal.
std::string PlanTable(const Plan& plan, const std::array<std::string, kRelays>& captions);

// "on at random, at most 5 min, between 08:00:00 and 09:00:00".
std::string WindowText(const PlanWindow& window);

}  // namespace quibrano

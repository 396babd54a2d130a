/*
 * Presents a computed switching plan for the web API, as JSON and as a plain-text table, with
 * helpers for times and for the days query parameter. PlanJson and PlanTable walk each relay's
 * plan in the same way: its switches, its random windows and its notes, with captions passed
 * through FileTextAsUtf8. InstantText turns UTC seconds and an offset into an ISO 8601 local time
 * with that offset, and ClockText formats a second of the day. The next switch is the first in
 * each relay's list, so that list is taken to be in time order.
 */
#include "planjson.h"

#include <QJsonArray>
#include <cstdio>

#include "datetime.h"
#include "filetext.h"
#include "webjson.h"

namespace quibrano {
namespace {

QString ClockText(int32_t second) {
  char text[16];
  // Example: 3725 seconds gives "01:02:05"; values of a day or more give hours above 23.
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", second / 3600, second / 60 % 60, second % 60);
  return QString::fromLatin1(text);
}

const char* KindName(PlanKind kind) {
  switch (kind) {
    case PlanKind::None: return "none";
    case PlanKind::Instants: return "instants";
    case PlanKind::Inputs: return "inputs";
    case PlanKind::Pattern: return "pattern";
    case PlanKind::RandomWindows: return "random";
  }
  // Reached only for a value outside the listed kinds.
  return "none";
}

QJsonObject SwitchJson(const PlanSwitch& s) {
  return QJsonObject{{"date", DateTextOf(s.localDay)},
                     {"time", ClockText(s.localSecond)},
                     {"at", InstantText(s.utcSeconds, s.utcOffsetSeconds)},
                     {"on", s.on},
                     {"rule", QString::fromStdString(CauseText(s.cause))}};
}

}  // namespace

QString InstantText(int64_t utcSeconds, int32_t utcOffsetSeconds) {
  const int64_t local = utcSeconds + utcOffsetSeconds;
  // Floor division, so times before 1970 land on the right day: local -1 gives days -1 and second
  // 86399, that is 23:59:59 the day before.
  const int64_t days = local / 86400 - (local % 86400 < 0 ? 1 : 0);
  const auto second = static_cast<int32_t>(local - days * 86400);
  // Adding DaysFromCivil of 1970-01-01 moves the epoch-based day count onto the count
  // CivilFromDays expects.
  const CivilDate d = CivilFromDays(days + DaysFromCivil({1970, 1, 1}));
  // The offset is printed by magnitude with its own sign: -19800 seconds gives "-05:30".
  const int32_t offset = utcOffsetSeconds < 0 ? -utcOffsetSeconds : utcOffsetSeconds;
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", d.year, d.month, d.day, second / 3600,
                second / 60 % 60, second % 60, utcOffsetSeconds < 0 ? '-' : '+', offset / 3600, offset / 60 % 60);
  return QString::fromLatin1(text);
}

std::string WindowText(const PlanWindow& w) {
  // Example: maxMinutes 30, start 72000, end 79200 give "on at random, at most 30 min, between
  // 20:00:00 and 22:00:00".
  return "on at random, at most " + std::to_string(w.maxMinutes) + " min, between " + ClockText(w.start).toStdString() +
         " and " + ClockText(w.end).toStdString() + (w.holiday ? " (holiday: not on)" : "");
}

std::optional<int> DaysParameter(const QString& text, int fallback, int most) {
  // A missing or empty parameter takes the fallback without checking it against most.
  if (text.isEmpty()) return fallback;
  bool ok = false;
  const int days = text.toInt(&ok);
  // toInt accepts a leading '+', which is refused here, so "+5" fails like "0", "abc" or anything
  // above most.
  if (!ok || days < 1 || days > most || text.startsWith('+')) return std::nullopt;
  return days;
}

QJsonValue NextSwitchJson(const std::optional<PlanSwitch>& next) {
  // No switch becomes JSON null rather than an empty object.
  if (!next) return QJsonValue();
  const PlanSwitch& s = *next;
  return QJsonObject{{"at", InstantText(s.utcSeconds, s.utcOffsetSeconds)},
                     {"on", s.on},
                     {"rule", QString::fromStdString(CauseText(s.cause))}};
}

QJsonObject PlanJson(const Plan& plan, const std::array<std::string, kRelays>& captions) {
  QJsonArray relays;
  for (int r = 0; r < kRelays; ++r) {
    const RelayPlan& relay = plan.relays[static_cast<size_t>(r)];
    QJsonArray switches;
    for (const PlanSwitch& s : relay.switches) switches.append(SwitchJson(s));
    QJsonArray windows;
    for (const PlanWindow& w : relay.windows)
      windows.append(QJsonObject{{"date", DateTextOf(w.localDay)},
                                 {"window", w.window},
                                 {"start", ClockText(w.start)},
                                 {"end", ClockText(w.end)},
                                 {"max_minutes", w.maxMinutes},
                                 {"holiday", w.holiday},
                                 {"text", QString::fromStdString(WindowText(w))}});
    QJsonArray notes;
    for (const std::string& n : relay.notes) notes.append(QString::fromStdString(n));
    relays.append(QJsonObject{{"number", r + 1},
                              {"caption", QString::fromStdString(FileTextAsUtf8(captions[static_cast<size_t>(r)]))},
                              {"mode", ModeName(relay.mode)},
                              {"kind", KindName(relay.kind)},
                              {"rule", relay.rule.empty() ? QJsonValue() : QJsonValue(QString::fromStdString(relay.rule))},
                              {"switches", switches},
                              {"windows", windows},
                              {"notes", notes},
                              {"next", NextSwitchJson(relay.switches.empty() ? std::nullopt
                                                                             : std::optional(relay.switches.front()))}});
  }
  // Offset 0 prints "from" in UTC with "+00:00".
  return QJsonObject{{"from", InstantText(plan.fromUtcSeconds, 0)},
                     {"days", plan.days},
                     {"location", plan.located},
                     {"relays", relays}};
}

std::string PlanTable(const Plan& plan, const std::array<std::string, kRelays>& captions) {
  std::string out;
  for (int r = 0; r < kRelays; ++r) {
    const RelayPlan& relay = plan.relays[static_cast<size_t>(r)];
    out += "relay " + std::to_string(r + 1) + " \"" + FileTextAsUtf8(captions[static_cast<size_t>(r)]) + "\" (" +
           ModeName(relay.mode).toStdString() + ")";
    // A plan of kind None gets this phrase; a nonempty rule is appended after it.
    if (relay.kind == PlanKind::None) out += ": no plan, switched by hand or by a client";
    if (!relay.rule.empty()) out += ": " + relay.rule;
    out += "\n";
    for (const std::string& note : relay.notes) out += "  note: " + note + "\n";
    for (const PlanSwitch& s : relay.switches)
      out += "  " + DateTextOf(s.localDay).toStdString() + " " + ClockText(s.localSecond).toStdString() +
             (s.on ? "  on   " : "  off  ") + CauseText(s.cause) + "\n";
    for (const PlanWindow& w : relay.windows)
      out += "  " + DateTextOf(w.localDay).toStdString() + " random window " + std::to_string(w.window) + ": " +
             WindowText(w) + "\n";
    // Only an instants plan says it has no switch in the horizon; other kinds with empty lists
    // print nothing further.
    if (relay.kind == PlanKind::Instants && relay.switches.empty())
      out += "  no switch in the next " + std::to_string(plan.days) + " days\n";
  }
  return out;
}

}  // namespace quibrano

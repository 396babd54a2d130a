// The API's JSON: the snapshot and the configuration as the page and
// scripts read them, and the values they send, checked (a bad value is
// refused with the reason, never taken in part).
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <optional>
#include <string>
#include <vector>

#include "snapshot.h"
#include "webbackend.h"
#include "webmessages.h"

namespace quibrano {

// The API's names of the modes ("Toggle", "IfK1", ...) and the day codes
// ("Date", "So", ... "Mo-So"), as their home in the core gives them.
QString ModeName(int32_t mode);
std::optional<int32_t> ModeFromName(const QString& name);
QString DayName(int32_t code);
std::optional<int32_t> DayFromName(const QString& name);
// What the page offers to choose from, from the same homes: the modes, the
// day codes, the twilights and the sun offset's limit.
QJsonObject ChoicesJson();

// "time" is null until the clock has ticked: a page shows no time rather
// than 1970.
QJsonObject SnapshotJson(const Snapshot& s);
// What of a snapshot the page cannot work out by itself: everything but the
// seconds of its clock. The page runs its clock from the time it got, so a
// state goes out to it when this changes: anything else, the date, the
// offset from UTC, whether the clock has ticked, and each new minute.
Snapshot LiveStateKey(const Snapshot& s);
QJsonObject RelayJson(const Snapshot& s, int relay);
QJsonObject ConfigJson(const WebConfig& c);

// "HH:MM:SS" (24-hour) as a fraction of a day; nullopt for anything else
// ("25:00:00", "7:00", "07:00:00 ").
std::optional<double> TimeFromText(const QString& text);
// "YYYY-MM-DD" of a date that exists, as whole days since 1899-12-30.
std::optional<int64_t> DayFromText(const QString& text);
QString TimeTextOf(double value);
QString DateTextOf(int64_t day);

// The edits' bodies. Each takes the current values and the JSON object,
// changes the fields the object names and returns the problem when a field is
// missing its kind, unknown or out of range (the values then stay as they
// were).
WebProblem ReadProgram(const QJsonObject& body, ProgramValues& values);
WebProblem ReadSecondsTimer(const QJsonObject& body, SecondsTimerRecord& values);
WebProblem ReadWindow(const QJsonObject& body, WindowValues& values);
WebProblem ReadSunRule(const QJsonObject& body, ProgramSunRule& rule);
WebProblem ReadHolidays(const QJsonValue& body, std::vector<HolidayRange>& holidays);
// {"latitude": 52.52, "longitude": 13.405} in decimal degrees (north and
// east positive), or both null for no place.
WebProblem ReadLocation(const QJsonObject& body, std::optional<Place>& place);

}  // namespace quibrano

/*
 * Turns the program's snapshot and configuration into the API's JSON objects and reads the JSON of
 * edits back into the core's records. On the way out, SnapshotJson and ConfigJson walk every relay
 * and its slots: each relay is built from RelayJson or from its programs, windows and timers, with
 * times written as "HH:MM:SS", dates as "YYYY-MM-DD" and sun offsets as "sunrise +HH:MM". On the
 * way in, each Read function checks the named fields one by one and returns a WebProblem at the
 * first bad or unknown one. The caller's values are written only after every field has passed.
 * TimeFromText, DayFromText and OffsetFromText are the shared parsers, and each refuses text
 * outside its exact form or range.
 */
#include "webjson.h"

#include "planjson.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <array>
#include <cmath>
#include <ctime>

#include "datetime.h"
#include "filetext.h"
#include "modetexts.h"

namespace quibrano {
namespace {

// Captions are bytes as the settings file holds them: UTF-8 where they are
// UTF-8, else Latin-1, the same reading as everywhere else.
QString Caption(const std::string& bytes) { return QString::fromStdString(FileTextAsUtf8(bytes)); }

// Zero-pads to at least two digits: 7 gives "07", while 123 keeps all three digits.
QString Two(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

// Splits a second count into hours, minutes and seconds: 3725 gives "01:02:05". Hours are not
// wrapped at 24, so 90000 gives "25:00:00".
QString ClockOf(int32_t s) { return Two(s / 3600) + ':' + Two(s / 60 % 60) + ':' + Two(s % 60); }

// Goes through TimeFromText, so a clamp accepts exactly the texts a program's start or end
// accepts; the day fraction is then turned into a second of the day.
std::optional<int32_t> ClockFromText(const QString& text) {
  const auto t = TimeFromText(text);
  if (!t) return std::nullopt;
  return SecondOfDay(*t);
}

// The sign and the digits are taken apart, so a negative offset prints "-" and then its magnitude:
// -5400 on sunset gives "sunset -01:30". Seconds are dropped (90 gives "+00:01"), and a zero
// offset still prints "+00:00", which OffsetFromText reads back.
QString OffsetOf(const SunOffset& o) {
  const int32_t size = std::abs(o.offset);
  return QString(o.sunset ? "sunset " : "sunrise ") + (o.offset < 0 ? '-' : '+') + Two(size / 3600) + ':' +
         Two(size / 60 % 60);
}

// The offset part is optional, and a bare "sunrise" keeps SunOffset's default offset. With an
// offset, "sunrise -01:30" gives (1*60+30)*60 = 5400 seconds, negated to -5400. Minutes over 59
// are refused, and so is a total beyond kMaxSunOffset; the hours are limited only by that total.
std::optional<SunOffset> OffsetFromText(const QString& text) {
  static const QRegularExpression form(QStringLiteral("^(sunrise|sunset)(?: ([+-])(\\d\\d):(\\d\\d))?$"));
  const auto m = form.match(text);
  if (!m.hasMatch()) return std::nullopt;
  SunOffset o;
  o.sunset = m.captured(1) == QLatin1String("sunset");
  if (m.hasCaptured(2)) {
    const int h = m.captured(3).toInt(), min = m.captured(4).toInt();
    if (min > 59) return std::nullopt;
    const int32_t size = (h * 60 + min) * 60;
    if (size > kMaxSunOffset) return std::nullopt;
    o.offset = m.captured(2) == QLatin1String("-") ? -size : size;
  }
  return o;
}

// An unset clamp becomes JSON null, and a set one becomes its "HH:MM:SS" text.
QJsonValue OrNull(const std::optional<int32_t>& clock) { return clock ? QJsonValue(ClockOf(*clock)) : QJsonValue(); }

// All three keys are always present, each null when the rule lacks it.
QJsonObject SunTimeJson(const SunTimeRule& r) {
  return {{"follow", r.follow ? QJsonValue(OffsetOf(*r.follow)) : QJsonValue()},
          {"not_before", OrNull(r.notBefore)},
          {"not_after", OrNull(r.notAfter)}};
}

// A whole number within [low, high] from a JSON number.
std::optional<int32_t> Whole(const QJsonValue& v, int64_t low, int64_t high) {
  // Only a JSON number counts, so the text "5" is refused. 2.5 fails the floor test, and anything
  // outside the inclusive bounds is refused: Whole(7, 1, 6) gives nullopt.
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  if (d != std::floor(d) || d < static_cast<double>(low) || d > static_cast<double>(high)) return std::nullopt;
  return static_cast<int32_t>(d);
}

// Keeps a stored time's whole-day part, as the window's picker does.
double WithTime(double old, double fraction) {
  // Replaces only the time of day: an old value of 45678.25 with a fraction of 0.5 becomes
  // 45678.5. A stored NaN or infinity has no day to keep, so the result is the bare fraction.
  const double day = std::isfinite(old) ? std::floor(old) : 0.0;
  return day + fraction;
}

// There are three outcomes. A missing key leaves out as it was, null clears the clamp, and a valid
// "HH:MM:SS" sets it. Any other value, a number included, gives "bad_clamp" naming the side and
// the key.
WebProblem ReadClockField(const QJsonObject& o, const char* which, const char* key, std::optional<int32_t>& out) {
  if (!o.contains(key)) return {};
  const QJsonValue v = o.value(key);
  if (v.isNull()) {
    out.reset();
    return {};
  }
  const auto clock = v.isString() ? ClockFromText(v.toString()) : std::nullopt;
  if (!clock) return {"bad_clamp", {which, key}};
  out = clock;
  return {};
}

WebProblem ReadSunTime(const QJsonValue& v, const char* which, SunTimeRule& rule) {
  // Anything but an object is refused before any key is read.
  if (!v.isObject()) return {"sun_not_object", {which}};
  const QJsonObject o = v.toObject();
  // Works on a copy, so a bad not_after also keeps an already read follow from being applied; rule
  // changes only after all three keys have passed.
  SunTimeRule r = rule;
  // A missing "follow" keeps the current offset, null removes it, and text must read as an offset.
  if (o.contains("follow")) {
    const QJsonValue f = o.value("follow");
    if (f.isNull()) {
      r.follow.reset();
    } else {
      const auto offset = f.isString() ? OffsetFromText(f.toString()) : std::nullopt;
      // The problem carries the offset limit's text, so its message can name the bound.
      if (!offset) return {"bad_follow", {which, MaxSunOffsetText()}};
      r.follow = offset;
    }
  }
  if (auto why = ReadClockField(o, which, "not_before", r.notBefore)) return why;
  if (auto why = ReadClockField(o, which, "not_after", r.notAfter)) return why;
  rule = r;
  return {};
}

}  // namespace

// These converters only translate between QString and the core's std::string names; the name
// tables are the core's, so the API uses the same spelling.
QString ModeName(int32_t mode) { return QString::fromStdString(ModeKey(mode)); }

std::optional<int32_t> ModeFromName(const QString& name) { return ModeKeyNamed(name.toStdString()); }

QString DayName(int32_t code) { return QString::fromStdString(DayCodeText(code)); }

std::optional<int32_t> DayFromName(const QString& name) { return DayCodeNamed(name.toStdString()); }

// Each list runs over the codes from 0 upward, so a name's position in its array equals its
// numeric code. The offset limit is given both as text and in seconds.
QJsonObject ChoicesJson() {
  QJsonArray modes, days, twilights;
  for (int32_t m = 0; m < kModeCount; ++m) modes.append(ModeName(m));
  for (int32_t d = 0; d < kDayCodeCount; ++d) days.append(DayName(d));
  for (int t = 0; t < kTwilights; ++t) twilights.append(TwilightName(static_cast<Twilight>(t)));
  return {{"modes", modes},
          {"days", days},
          {"twilights", twilights},
          {"offset_limit", QString::fromStdString(MaxSunOffsetText())},
          {"offset_limit_seconds", kMaxSunOffset}};
}

std::optional<double> TimeFromText(const QString& text) {
  // The anchored pattern demands exactly two digits per part and nothing around them, so "7:00:00"
  // fails. The range checks then refuse "24:00:00" and "12:60:00".
  static const QRegularExpression form(QStringLiteral("^(\\d\\d):(\\d\\d):(\\d\\d)$"));
  const auto m = form.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const int h = m.captured(1).toInt(), min = m.captured(2).toInt(), s = m.captured(3).toInt();
  if (h > 23 || min > 59 || s > 59) return std::nullopt;
  return EncodeTime(h, min, s);
}

std::optional<int64_t> DayFromText(const QString& text) {
  // Only the exact YYYY-MM-DD form is read, with any four-digit year. Months outside 1 to 12 and
  // days outside 1 to 31 are refused before any conversion.
  static const QRegularExpression form(QStringLiteral("^(\\d{4})-(\\d\\d)-(\\d\\d)$"));
  const auto m = form.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const CivilDate d{m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()};
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31) return std::nullopt;
  // Converting to a day number and back catches a day the month lacks, because such a date returns
  // with a different month or day.
  const int64_t day = DaysFromCivil(d);
  const CivilDate back = CivilFromDays(day);
  if (back.month != d.month || back.day != d.day) return std::nullopt;  // 2027-02-30
  return day;
}

QString TimeTextOf(double value) { return QString::fromStdString(TimeText(value)); }

// The year is zero-padded to four digits and the month and day to two, matching the form
// DayFromText reads.
QString DateTextOf(int64_t day) {
  const CivilDate d = CivilFromDays(day);
  return QStringLiteral("%1-%2-%3").arg(d.year, 4, 10, QLatin1Char('0')).arg(Two(d.month), Two(d.day));
}

// r is a zero-based index used without a bounds check, so callers must keep it below the relay
// count; the JSON number is r+1. held_by is null when no cause holds the relay.
QJsonObject RelayJson(const Snapshot& s, int r) {
  const RelaySnapshot& relay = s.relays[static_cast<size_t>(r)];
  return {{"number", r + 1},
          {"caption", Caption(relay.caption)},
          {"mode", ModeName(relay.mode)},
          {"on", relay.on},
          {"held_by", relay.heldBy ? QJsonValue(QString::fromStdString(CauseText(*relay.heldBy))) : QJsonValue()}};
}

namespace {

// "source" reads "sun" for a sun time and also for NoEvent, which has no time; every other source
// reads "typed". For NoEvent the reason is picked from the rule text: a rule starting with
// "sunrise" gets the sunrise wording, and any other rule the sunset wording.
QJsonObject TimeTodayJson(const ProgramTimeToday& t) {
  using Source = ProgramTimeToday::Source;
  QJsonObject o{{"time", t.source == Source::NoEvent ? QJsonValue() : QJsonValue(ClockOf(t.second))},
                {"source", t.source == Source::Sun || t.source == Source::NoEvent ? "sun" : "typed"}};
  if (!t.rule.empty()) o.insert("rule", QString::fromStdString(t.rule));
  if (t.otherDay) o.insert("date", DateTextOf(*t.otherDay));
  if (t.source == Source::NoEvent)
    o.insert("why", t.rule.starts_with("sunrise") ? "no sunrise today and no clamp" : "no sunset today and no clamp");
  if (t.source == Source::NoLocation) o.insert("why", "no location, so the typed time holds");
  return o;
}

}  // namespace

// Each relay is RelayJson's object, extended with the start and end for today of every program
// slot and with the next switch.
QJsonObject SnapshotJson(const Snapshot& s) {
  QJsonArray relays;
  for (int r = 0; r < kRelays; ++r) {
    QJsonArray today;
    for (int p = 0; p < kSlots; ++p) {
      const ProgramToday& program = s.relays[static_cast<size_t>(r)].programsToday[static_cast<size_t>(p)];
      today.append(QJsonObject{
          {"number", p + 1}, {"start", TimeTodayJson(program.start)}, {"end", TimeTodayJson(program.end)}});
    }
    QJsonObject relay = RelayJson(s, r);
    relay.insert("programs_today", today);
    relay.insert("next", NextSwitchJson(s.relays[static_cast<size_t>(r)].next));
    relays.append(relay);
  }
  // Any state other than the named ones falls to the last text: "unknown", "stopped" or "off".
  const char* adapter = s.adapter == AdapterState::Connected      ? "connected"
                        : s.adapter == AdapterState::NotConnected ? "not connected"
                                                                  : "unknown";
  const char* link = s.link == LinkState::Open               ? "open"
                     : s.link == LinkState::WaitingForDevice ? "waiting for the device"
                                                             : "stopped";
  const char* remote = s.remote == RemoteServerState::Listening  ? "listening"
                       : s.remote == RemoteServerState::Dropping ? "dropping"
                                                                 : "off";
  // The local time of the last second tick with its offset from UTC.
  const int64_t local = s.epochSeconds + s.utcOffsetSeconds;
  // Floor division keeps instants before the epoch on the right day. local = -1 gives day -1, the
  // day before 1970-01-01, and the second ((-1 % 86400) + 86400) % 86400 = 86399, which is
  // 23:59:59. local = 90061 gives day 1 at 01:01:01.
  const CivilDate date = CivilFromDays(DaysFromCivil({1970, 1, 1}) + (local >= 0 ? local / 86400 : (local - 86399) / 86400));
  const int64_t second = ((local % 86400) + 86400) % 86400;
  // The offset is printed as ±HH:MM from its magnitude: 19800 gives "+05:30" and -12600 gives
  // "-03:30".
  const int32_t offset = std::abs(s.utcOffsetSeconds);
  // The second arg call fills %2 to %7 in order, which yields the form YYYY-MM-DDTHH:MM:SS+HH:MM.
  const QString time = QStringLiteral("%1-%2-%3T%4%5%6:%7")
                           .arg(date.year, 4, 10, QLatin1Char('0'))
                           .arg(Two(date.month), Two(date.day), ClockOf(static_cast<int32_t>(second)),
                                s.utcOffsetSeconds < 0 ? QStringLiteral("-") : QStringLiteral("+"),
                                Two(offset / 3600), Two(offset / 60 % 60));
  QJsonObject state{{"relays", relays},
          {"inputs",
           QJsonObject{{"k1", s.k1Closed ? "closed" : "open"},
                       {"k2", s.k2Closed ? "closed" : "open"},
                       {"k1_caption", Caption(s.inputCaptions[0])},
                       {"k2_caption", Caption(s.inputCaptions[1])}}},
          {"adapter", adapter},
          {"link", link},
          {"link_problem", QString::fromStdString(s.linkProblem)},
          {"port", QString::fromStdString(s.port)},
          {"device", QString::fromStdString(s.device)},
          {"remote",
           QJsonObject{{"on", s.remote != RemoteServerState::Off},
                       {"state", remote},
                       {"switch", s.remoteSwitch},
                       {"port", s.remotePort},
                       {"clients", s.remoteClients},
                       {"drop_waiting", s.dropWaiting}}},
          {"time", s.epochSeconds == 0 ? QJsonValue() : QJsonValue(time)},
          {"date_line", QString::fromStdString(s.dateLine)},
          {"time_line", QString::fromStdString(s.timeLine)}};
  // The key is present only when there is a problem to report.
  if (!s.relayStateProblem.empty()) state.insert("relay_state_problem", QString::fromStdString(s.relayStateProblem));
  return state;
}

// Rounds epochSeconds down to its minute and adds 1: 125 and 179 both give 121, and 180 gives 181.
// The +1 keeps a ticked clock in the epoch's first minute apart from the unticked 0. Negative
// values use floor modulo, so -1 gives -59. timeLine is cleared so it takes no part in the
// comparison.
Snapshot LiveStateKey(const Snapshot& s) {
  Snapshot key = s;
  key.epochSeconds = s.epochSeconds == 0 ? 0 : s.epochSeconds - ((s.epochSeconds % 60) + 60) % 60 + 1;
  key.timeLine.clear();
  return key;
}

// Program dates are shown by their whole day, and the selected program and window are shown
// one-based. Captions 6 and 7 go out as the two inputs' captions. "modes" and "days" appear both
// at the top level and inside "choices".
QJsonObject ConfigJson(const WebConfig& c) {
  QJsonArray relays;
  for (int r = 0; r < kRelays; ++r) {
    const auto ru = static_cast<size_t>(r);
    QJsonArray programs;
    for (int p = 0; p < kSlots; ++p) {
      const ProgramValues& v = c.programs[ru][static_cast<size_t>(p)];
      const ProgramSunRule& sun = c.rules.programs[ru][static_cast<size_t>(p)];
      programs.append(QJsonObject{{"number", p + 1},
                                  {"day", DayName(v.day)},
                                  {"date", DateTextOf(static_cast<int64_t>(std::floor(v.date)))},
                                  {"start", TimeTextOf(v.start)},
                                  {"end", TimeTextOf(v.end)},
                                  {"sun", QJsonObject{{"start", SunTimeJson(sun.start)},
                                                      {"end", SunTimeJson(sun.end)},
                                                      {"twilight", TwilightName(sun.twilight)}}}});
    }
    QJsonArray windows;
    for (int w = 0; w < kWindows; ++w) {
      const WindowValues& v = c.windows[ru][static_cast<size_t>(w)];
      windows.append(QJsonObject{{"number", w + 1},
                                 {"start", TimeTextOf(v.start)},
                                 {"end", TimeTextOf(v.end)},
                                 {"max_minutes", v.maxMinutes}});
    }
    const SecondsTimerRecord& t = c.secondsTimers[ru];
    relays.append(QJsonObject{
        {"number", r + 1},
        {"caption", Caption(c.captions[ru])},
        {"mode", ModeName(c.modes[ru])},
        {"selected_program", c.selectedProgram[ru] + 1},
        {"programs", programs},
        {"seconds_timer", QJsonObject{{"repeat", t.Repeat == 1}, {"start_after", t.StartAfter}, {"end_after", t.EndAfter}}},
        {"selected_window", c.selectedWindow[ru] + 1},
        {"random_windows", windows}});
  }
  QJsonArray holidays;
  for (const HolidayRange& h : c.rules.holidays) {
    QJsonArray which;
    for (int r = 0; r < kRelays; ++r)
      if ((h.relays >> r) & 1) which.append(r + 1);
    holidays.append(QJsonObject{{"first", DateTextOf(h.first)}, {"last", DateTextOf(h.last)}, {"relays", which}});
  }
  const QJsonObject choices = ChoicesJson();
  return {{"relays", relays},
          {"inputs", QJsonArray{QJsonObject{{"number", 1}, {"caption", Caption(c.captions[6])}},
                                QJsonObject{{"number", 2}, {"caption", Caption(c.captions[7])}}}},
          {"holidays", holidays},
          {"sun_times_available", c.location.has_value()},
          {"location", c.location ? QJsonValue(QJsonObject{{"latitude", c.location->latitude},
                                                           {"longitude", c.location->longitude}})
                                  : QJsonValue()},
          {"modes", choices.value("modes")},
          {"days", choices.value("days")},
          {"choices", choices}};
}

// Known fields are applied first and unknown keys are checked last, so a body with both a bad time
// and an unknown key reports the time. A bad day lists every valid day name, joined with commas.
WebProblem ReadProgram(const QJsonObject& body, ProgramValues& values) {
  ProgramValues v = values;
  if (body.contains("day")) {
    const auto day = body.value("day").isString() ? DayFromName(body.value("day").toString()) : std::nullopt;
    if (!day) {
      std::string names;
      for (int32_t d = 0; d < kDayCodeCount; ++d) names += (d == 0 ? "" : ", ") + DayCodeText(d);
      return {"bad_day", {names}};
    }
    v.day = *day;
  }
  if (body.contains("date")) {
    const auto day = body.value("date").isString() ? DayFromText(body.value("date").toString()) : std::nullopt;
    if (!day) return {"bad_date", {}};
    v.date = static_cast<double>(*day);
  }
  for (const char* key : {"start", "end"}) {
    if (!body.contains(key)) continue;
    const auto t = body.value(key).isString() ? TimeFromText(body.value(key).toString()) : std::nullopt;
    if (!t) return {"bad_time", {key}};
    double& field = std::string_view(key) == "start" ? v.start : v.end;
    // start and end keep their stored day part; only the time of day is replaced.
    field = WithTime(field, *t);
  }
  for (auto it = body.begin(); it != body.end(); ++it)
    if (it.key() != "day" && it.key() != "date" && it.key() != "start" && it.key() != "end")
      return {"unknown_program_field", {it.key().left(40).toStdString()}};
  values = v;
  return {};
}

// QJsonObject iterates its keys in sorted order, so the first bad key in that order is the one
// reported. repeat is stored as 1 or 0, and the second counts take whole numbers from 0 to
// 2147483647.
WebProblem ReadSecondsTimer(const QJsonObject& body, SecondsTimerRecord& values) {
  SecondsTimerRecord v = values;
  for (auto it = body.begin(); it != body.end(); ++it) {
    if (it.key() == "repeat") {
      if (!it.value().isBool()) return {"bad_repeat", {}};
      v.Repeat = it.value().toBool() ? 1 : 0;
    } else if (it.key() == "start_after" || it.key() == "end_after") {
      const auto n = Whole(it.value(), 0, 2147483647);
      if (!n) return {"bad_seconds", {it.key().toStdString()}};
      (it.key() == "start_after" ? v.StartAfter : v.EndAfter) = *n;
    } else {
      return {"unknown_timer_field", {it.key().left(40).toStdString()}};
    }
  }
  values = v;
  return {};
}

// Follows the same pattern as ReadSecondsTimer: each key is checked as it comes, and the copy is
// written back only when all of them passed. max_minutes takes any whole number from 0 up.
WebProblem ReadWindow(const QJsonObject& body, WindowValues& values) {
  WindowValues v = values;
  for (auto it = body.begin(); it != body.end(); ++it) {
    if (it.key() == "start" || it.key() == "end") {
      const auto t = it.value().isString() ? TimeFromText(it.value().toString()) : std::nullopt;
      if (!t) return {"bad_time", {it.key().toStdString()}};
      double& field = it.key() == "start" ? v.start : v.end;
      field = WithTime(field, *t);
    } else if (it.key() == "max_minutes") {
      const auto n = Whole(it.value(), 0, 2147483647);
      if (!n) return {"bad_max_minutes", {}};
      v.maxMinutes = *n;
    } else {
      return {"unknown_window_field", {it.key().left(40).toStdString()}};
    }
  }
  values = v;
  return {};
}

WebProblem ReadSunRule(const QJsonObject& body, ProgramSunRule& rule) {
  ProgramSunRule r = rule;
  for (auto it = body.begin(); it != body.end(); ++it) {
    if (it.key() == "start" || it.key() == "end") {
      const std::string key = it.key().toStdString();
      // start and end go through ReadSunTime, each onto the copy's matching rule, with the key
      // given as the side its problem names.
      if (auto why = ReadSunTime(it.value(), key.c_str(), it.key() == "start" ? r.start : r.end)) return why;
    } else if (it.key() == "twilight") {
      const auto twilight = TwilightNamed(it.value().toString().toStdString());
      if (!twilight) return {"bad_twilight", {}};
      r.twilight = *twilight;
    } else {
      return {"unknown_sun_field", {it.key().left(40).toStdString()}};
    }
  }
  rule = r;
  return {};
}

// Replaces the whole list rather than editing it: out is built from scratch and swapped in only
// after every entry has passed, with at most 1000 entries. "last" may be left out for a single
// day, so {"first": D, "relays": [1, 3]} gives first = last = D and a mask of 0b101.
WebProblem ReadHolidays(const QJsonValue& body, std::vector<HolidayRange>& holidays) {
  if (!body.isArray()) return {"holidays_not_list", {}};
  std::vector<HolidayRange> out;
  const QJsonArray list = body.toArray();
  if (list.size() > 1000) return {"too_many_holidays", {"1000"}};
  for (const QJsonValue& v : list) {
    if (!v.isObject()) return {"holiday_not_object", {}};
    const QJsonObject o = v.toObject();
    const auto first = DayFromText(o.value("first").toString());
    const auto last = o.contains("last") ? DayFromText(o.value("last").toString()) : first;
    if (!first || !last) return {"bad_holiday_dates", {}};
    if (*last < *first) return {"holiday_backwards", {}};
    if (!o.value("relays").isArray() || o.value("relays").toArray().isEmpty())
      return {"bad_holiday_relays", {}};
    uint8_t mask = 0;
    for (const QJsonValue& r : o.value("relays").toArray()) {
      const auto n = Whole(r, 1, kRelays);
      if (!n) return {"bad_holiday_relays", {}};
      // A repeated relay number sets the same bit again, so [1, 1] acts like [1].
      mask = static_cast<uint8_t>(mask | (1u << (*n - 1)));
    }
    out.push_back({*first, *last, mask});
  }
  holidays = std::move(out);
  return {};
}

// Unknown keys are refused first, and then both keys must be present. Both null removes the place,
// while one null alone is refused. Otherwise each value must be a JSON number within its inclusive
// range: 90 passes, and 90.5 gives bad_latitude.
WebProblem ReadLocation(const QJsonObject& body, std::optional<Place>& place) {
  for (auto it = body.begin(); it != body.end(); ++it)
    if (it.key() != "latitude" && it.key() != "longitude")
      return {"unknown_location_field", {it.key().left(40).toStdString()}};
  if (!body.contains("latitude") || !body.contains("longitude"))
    return {"send_location", {}};
  const QJsonValue latitude = body.value("latitude"), longitude = body.value("longitude");
  if (latitude.isNull() && longitude.isNull()) {
    place.reset();
    return {};
  }
  if (latitude.isNull() || longitude.isNull()) return {"location_half_null", {}};
  // A JSON number only: "52,52" or "52.52" as text is refused, whatever
  // the sender's locale.
  const double lat = latitude.toDouble(), lon = longitude.toDouble();
  if (!latitude.isDouble() || !(lat >= -90.0 && lat <= 90.0))
    return {"bad_latitude", {}};
  if (!longitude.isDouble() || !(lon >= -180.0 && lon <= 180.0))
    return {"bad_longitude", {}};
  place = Place{lat, lon};
  return {};
}

}  // namespace quibrano

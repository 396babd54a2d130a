/*
 * Turns the stored relay history into the API's JSON and CSV answers over a window of local days
 * ending today. Both walk the days today-days+1 through today, look up each relay's count for that
 * day with CountOn, and write zeros where nothing was recorded. JSON groups the days under each
 * relay and adds the relay's stored totals; CSV writes one row per day and relay, with a column
 * for every cause kind. Captions pass through FileTextAsUtf8 before they are written.
 */
#include "historyjson.h"

#include <QJsonArray>
#include <algorithm>

#include "filetext.h"
#include "webjson.h"

namespace quibrano {
namespace {

const RelayCount* CountOn(const History& history, int64_t day, int relay) {
  // Binary search, so history.days must be sorted by day ascending; a day with no entry gives
  // null. relay indexes the array unchecked, so callers pass 0..kRelays-1.
  const auto it = std::lower_bound(history.days.begin(), history.days.end(), day,
                                   [](const HistoryDay& d, int64_t at) { return d.day < at; });
  return it != history.days.end() && it->day == day ? &it->relays[static_cast<size_t>(relay)] : nullptr;
}

QByteArray Number(uint64_t n) { return QByteArray::number(static_cast<qulonglong>(n)); }

// A CSV field: quoted when it holds a separator, a quote or a line end. A
// caption a spreadsheet would take for a formula ("=cmd|...", "+1", "@SUM")
// is opened with an apostrophe, so it stays text there.
QByteArray CsvField(const std::string& text) {
  QByteArray field = QByteArray::fromStdString(text);
  // The apostrophe goes in before quoting, so "=a,b" becomes 'a field '=a,b' and is then quoted as
  // "'=a,b" because of its comma.
  if (!field.isEmpty() && QByteArray("=+-@\t\r").contains(field.front())) field.prepend('\'');
  if (!field.contains(',') && !field.contains('"') && !field.contains('\n') && !field.contains('\r')) return field;
  // Inner quotes are doubled, so say "x" becomes "say ""x""" once wrapped.
  field.replace("\"", "\"\"");
  return "\"" + field + "\"";
}


}  // namespace

QJsonObject HistoryJson(const History& history, int64_t today, int days, const std::array<std::string, kRelays>& captions) {
  QJsonArray relays;
  for (int r = 0; r < kRelays; ++r) {
    QJsonArray list;
    // Example: today 100 and days 3 give days 98, 99, 100; days of 0 or less make the loop empty
    // and every list empty.
    for (int64_t day = today - days + 1; day <= today; ++day) {
      const RelayCount* count = CountOn(history, day, r);
      QJsonObject causes;
      // Only causes with a nonzero count are written, so a day without switches gets an empty
      // causes object.
      if (count)
        for (int k = 0; k < kCauseKinds; ++k)
          if (count->switches[static_cast<size_t>(k)] != 0)
            causes.insert(CauseName(static_cast<CauseKind>(k)),
                          static_cast<qint64>(count->switches[static_cast<size_t>(k)]));
      list.append(QJsonObject{{"date", DateTextOf(day)},
                              {"on_seconds", count ? static_cast<qint64>(count->onMs / 1000) : 0},
                              {"switches", count ? static_cast<qint64>(count->Switches()) : 0},
                              {"causes", causes}});
    }
    // Totals come from history.totals, not from the listed days, so they are not limited to the
    // requested window.
    const RelayCount& total = history.totals[static_cast<size_t>(r)];
    relays.append(QJsonObject{{"number", r + 1},
                              {"caption", QString::fromStdString(FileTextAsUtf8(captions[static_cast<size_t>(r)]))},
                              {"days", list},
                              {"total_on_seconds", static_cast<qint64>(total.onMs / 1000)},
                              {"total_switches", static_cast<qint64>(total.Switches())}});
  }
  return QJsonObject{{"today", DateTextOf(today)}, {"days", days}, {"relays", relays}};
}

QByteArray HistoryCsv(const History& history, int64_t today, int days, const std::array<std::string, kRelays>& captions) {
  QByteArray out = "date,relay,caption,on_seconds,switches";
  // Cause columns follow CauseKind order, the same order in which each row writes its cause counts
  // below.
  for (int k = 0; k < kCauseKinds; ++k) out += "," + CsvField(CauseName(static_cast<CauseKind>(k)));
  out += "\r\n";
  for (int64_t day = today - days + 1; day <= today; ++day) {
    for (int r = 0; r < kRelays; ++r) {
      const RelayCount* count = CountOn(history, day, r);
      out += DateTextOf(day).toLatin1() + "," + Number(static_cast<uint64_t>(r + 1)) + "," +
             CsvField(FileTextAsUtf8(captions[static_cast<size_t>(r)])) + "," +
             Number(count ? static_cast<uint64_t>(count->onMs / 1000) : 0) + "," + Number(count ? count->Switches() : 0);
      // Every cause kind gets a column on every row, zero when the day has no count, so all rows
      // have as many fields as the header.
      for (int k = 0; k < kCauseKinds; ++k) out += "," + Number(count ? count->switches[static_cast<size_t>(k)] : 0);
      // CRLF ends each record, the header included.
      out += "\r\n";
    }
  }
  return out;
}

}  // namespace quibrano

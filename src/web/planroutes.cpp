/*
 * Answers GET /api/plan and GET /api/history. Both read an optional days query through Days, and a
 * bad value becomes a 400 bad_days that names the allowed maximum. Each then builds its body from
 * the backend's plan or history, with the relay captions taken from the backend's snapshot.
 */
#include "planroutes.h"

#include <QJsonDocument>
#include <array>
#include <optional>
#include <string>

#include "clock.h"
#include "historyjson.h"
#include "planjson.h"

namespace quibrano {
namespace {

// Copies only the captions of relays 1..6 out of the snapshot, in relay order, which is the shape
// PlanJson, HistoryJson and HistoryCsv take.
std::array<std::string, kRelays> Captions(const Snapshot& state) {
  std::array<std::string, kRelays> captions;
  for (int r = 0; r < kRelays; ++r) captions[static_cast<size_t>(r)] = state.relays[static_cast<size_t>(r)].caption;
  return captions;
}

WebReply JsonOf(const QJsonObject& o) {
  return WebReply::Json(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString());
}

// Absent: the fallback; present, also empty, it must be a whole number.
std::optional<int> Days(const WebRequest& request, int fallback, int most) {
  const std::optional<std::string> days = request.QueryItem("days");
  if (!days) return fallback;
  // "days=" with nothing after it is refused rather than read as absent, so the client gets 400
  // instead of the default.
  if (days->empty()) return std::nullopt;
  return DaysParameter(QString::fromStdString(*days), fallback, most);
}

}  // namespace

WebReply PlanRoute(const WebRequest& request, const WebCaller& caller, const WebBackend& backend) {
  const std::optional<int> days = Days(request, kPlanDaysDefault, kPlanDaysMax);
  if (!days) return caller.Error(400, "bad_days", {std::to_string(kPlanDaysMax)});
  return JsonOf(PlanJson(backend.PlanAhead(*days), Captions(backend.State())));
}

WebReply HistoryRoute(const WebRequest& request, const WebCaller& caller, const WebBackend& backend) {
  const std::optional<int> days = Days(request, kHistoryDaysDefault, kHistoryDays);
  if (!days) return caller.Error(400, "bad_days", {std::to_string(kHistoryDays)});
  const std::optional<std::string> format = request.QueryItem("format");
  if (format && *format != "csv" && *format != "json")
    return caller.Error(400, "bad_format");
  const Snapshot state = backend.State();
  // A snapshot whose localDay is still 0 has no local day yet, so the clock's current day is used
  // instead and the history still ends on today.
  const int64_t today = state.localDay != 0 ? state.localDay : GetClock().Now().day;
  const History history = backend.RelayHistory();
  // Only "csv" gives the download; an absent format and "json" both fall through to JSON.
  if (format == "csv") {
    WebReply reply{200, "text/csv; charset=utf-8", HistoryCsv(history, today, *days, Captions(state)).toStdString(), {}};
    reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"quibrano-history.csv\"");
    return reply;
  }
  return JsonOf(HistoryJson(history, today, *days, Captions(state)));
}

}  // namespace quibrano

// The plan and the history as a script reads them: local dates and times
// with the rule, per day counts with causes, CSV a spreadsheet takes, the
// requests refused in the caller's language, and /metrics with the kept
// counters as valid Prometheus text.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <set>
#include <sstream>
#include <string>

#include "datetime.h"
#include "fakebackend.h"
#include "planroutes.h"
#include "webexchange.h"
#include "webmetrics.h"
#include "webroutes.h"

namespace quibrano {
namespace {

using testing::FakeBackend;

// The query is the raw text after '?', still percent-encoded as the routes receive it, e.g.
// "days=%2B2".
WebRequest Get(const std::string& path, const std::string& query) {
  WebRequest r;
  r.method = "GET";
  r.path = path;
  r.query = query;
  return r;
}

// A body that is not a JSON object gives an empty object, so the checks fail on missing values
// rather than crash.
QJsonObject Object(const WebReply& reply) { return QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).object(); }

std::string CodeOf(const WebReply& reply) { return Object(reply).value("code").toString().toStdString(); }

// The backend's day is 2027-01-15. The plan holds one switch for the first relay, and the history
// holds one day, yesterday, with an hour on and two web switches.
class PlanRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_.state.localDay = today_;
    PlanSwitch on;
    on.utcSeconds = 1'800'000'000;  // 2027-01-15 08:00:00 UTC
    on.localDay = today_;
    on.localSecond = 9 * 3600;
    on.utcOffsetSeconds = 3600;
    on.on = true;
    on.cause = {CauseKind::TimerProgram, 1, "Mo-So, sunset -00:30 = 09:00:00", false};
    backend_.plan.relays[0].mode = Timer;
    backend_.plan.relays[0].kind = PlanKind::Instants;
    backend_.plan.relays[0].switches = {on};
    backend_.history.days.push_back({today_ - 1, {}});
    // That is one hour plus 999 ms; the route reports 3600 on_seconds, so milliseconds are cut
    // off, not rounded.
    backend_.history.days.back().relays[0].onMs = 3'600'999;
    backend_.history.days.back().relays[0].switches[static_cast<size_t>(CauseKind::Web)] = 2;
  }

  const int64_t today_ = DaysFromCivil({2027, 1, 15});
  FakeBackend backend_;
  WebCaller caller_;
};

TEST_F(PlanRoutes, RefusesWhatItCannotAnswer) {
  struct Case {
    std::string path, query;
    WebLanguage language;
    std::string code, error;
  };
  // The cases cover both range ends and a non-number. "%2B2" decodes to "+2" and is still refused.
  // They also cover an empty value and an unknown format. The German case shows that the error
  // text follows caller.language while the code stays the same.
  const Case cases[] = {
      {"/api/plan", "days=0", WebLanguage::En, "bad_days", "days must be a whole number from 1 to 14"},
      {"/api/plan", "days=15", WebLanguage::De, "bad_days", "days muss eine ganze Zahl von 1 bis 14 sein"},
      {"/api/plan", "days=x", WebLanguage::En, "bad_days", "days must be a whole number from 1 to 14"},
      {"/api/plan", "days=%2B2", WebLanguage::En, "bad_days", "days must be a whole number from 1 to 14"},
      {"/api/history", "days=401", WebLanguage::En, "bad_days", "days must be a whole number from 1 to 400"},
      {"/api/history", "days=", WebLanguage::En, "bad_days", "days must be a whole number from 1 to 400"},
      {"/api/history", "format=xls", WebLanguage::En, "bad_format", "format must be json or csv"},
  };
  for (const Case& c : cases) {
    WebCaller caller;
    caller.language = c.language;
    const WebRequest r = Get(c.path, c.query);
    // The path only chooses which of the two routes handles the request.
    const WebReply reply = c.path == "/api/plan" ? PlanRoute(r, caller, backend_) : HistoryRoute(r, caller, backend_);
    EXPECT_EQ(reply.status, 400) << c.path << "?" << c.query;
    EXPECT_EQ(CodeOf(reply), c.code) << c.path << "?" << c.query;
    EXPECT_EQ(Object(reply).value("error").toString().toStdString(), c.error) << c.path << "?" << c.query;
  }
}

TEST_F(PlanRoutes, PlanNamesLocalDatesTimesAndRules) {
  const QJsonObject plan = Object(PlanRoute(Get("/api/plan", "days=3"), caller_, backend_));
  EXPECT_EQ(plan.value("days").toInt(), 3);
  const QJsonObject first = plan.value("relays").toArray().at(0).toObject();
  // date and time come from localDay and localSecond, at appends the offset 3600 as +01:00, and
  // rule joins the cause kind, its number and its text.
  EXPECT_EQ(first.value("switches").toArray().at(0).toObject(),
            (QJsonObject{{"date", "2027-01-15"}, {"time", "09:00:00"}, {"at", "2027-01-15T09:00:00+01:00"},
                         {"on", true}, {"rule", "timer program 1 (Mo-So, sunset -00:30 = 09:00:00)"}}));
  // Without a days parameter the plan covers kPlanDaysDefault days.
  EXPECT_EQ(Object(PlanRoute(Get("/api/plan", ""), caller_, backend_)).value("days").toInt(), kPlanDaysDefault);
}

TEST_F(PlanRoutes, HistoryPerDayAsJsonAndCsv) {
  const QJsonObject history = Object(HistoryRoute(Get("/api/history", "days=2"), caller_, backend_));
  // days=2 gives the recorded day and today, oldest first; today has no record and reports 0.
  const QJsonArray days = history.value("relays").toArray().at(0).toObject().value("days").toArray();
  ASSERT_EQ(days.size(), 2);
  EXPECT_EQ(days.at(0).toObject(), (QJsonObject{{"date", "2027-01-14"}, {"on_seconds", 3600}, {"switches", 2},
                                                 {"causes", QJsonObject{{"web", 2}}}}));
  EXPECT_EQ(days.at(1).toObject().value("on_seconds").toInt(), 0);

  // A caption with a comma and a quote stays one field; one a spreadsheet
  // would run as a formula stays text.
  struct Case {
    std::string caption, field;
  };
  // Quotes are doubled and the field is quoted when it holds a comma or quote. A leading =, + or @
  // gets an apostrophe in front. A plain caption stays bare.
  const Case cases[] = {
      {"Hof, \"vorn\"", "\"Hof, \"\"vorn\"\"\""},
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1", "'+1"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"Pumpe", "Pumpe"},
  };
  for (const Case& c : cases) {
    backend_.state.relays[0].caption = c.caption;
    const WebReply csv = HistoryRoute(Get("/api/history", "days=2&format=csv"), caller_, backend_);
    ASSERT_EQ(csv.status, 200);
    EXPECT_EQ(csv.type.rfind("text/csv", 0), 0u);
    std::vector<std::string> lines;
    std::istringstream in(csv.body);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Each relay has a line for each of the two days, even when nothing was recorded for it.
    ASSERT_EQ(lines.size(), 1 + 2 * kRelays);  // the header, a line per day and relay
    EXPECT_EQ(lines[0].rfind("date,relay,caption,on_seconds,switches,T button,timer program,", 0), 0u);
    // After switches come the per-cause columns, starting with T button at 0 for this day.
    EXPECT_EQ(lines[1].rfind("2027-01-14,1," + c.field + ",3600,2,0,", 0), 0u) << lines[1];
  }
}

// Every sample line belongs to a family announced before it with HELP and
// TYPE, names and labels are well formed, values are numbers and no series
// is there twice; promtool checks it as well where it is installed.
TEST_F(PlanRoutes, MetricsWithKeptCountersAreValidPrometheusText) {
  BackendCounters counters;
  counters.switchesByCause = {{"timer program", 3}, {"web", 1}};
  // 3'600'500 ms is reported as 3600 seconds. Relay index 0 appears as relay="1" and index 2 as
  // relay="3".
  counters.relayTotals[0].onMs = 3'600'500;
  counters.relayTotals[0].switches[static_cast<size_t>(CauseKind::TimerProgram)] = 7;
  counters.relayTotals[2].switches[static_cast<size_t>(CauseKind::Web)] = 1;
  counters.pollCycles = 10;
  counters.mqttConfigured = true;
  backend_.state.relays[1].caption = "Licht \"Flur\"\\";
  WebFigures web;
  web.transport.refused = {{"address full", 2}};
  const std::string text = MetricsText(backend_.state, counters, web);
  EXPECT_NE(text.find("quibrano_relay_on_seconds_total{relay=\"1\"} 3600\n"), std::string::npos) << text;
  EXPECT_NE(text.find("quibrano_relay_kept_switches_total{relay=\"1\",cause=\"timer program\"} 7\n"), std::string::npos);
  EXPECT_NE(text.find("quibrano_relay_kept_switches_total{relay=\"3\",cause=\"web\"} 1\n"), std::string::npos);

  // A sample is a metric name, then an optional brace block of name="value" pairs, then one space
  // and an optionally negative integer or decimal. Values may hold backslash escapes but no raw
  // quote or newline.
  const QRegularExpression sample(QRegularExpression::anchoredPattern(
      R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\\n]|\\.)*"(?:,[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\\n]|\\.)*")*\})? (-?[0-9]+(?:\.[0-9]+)?))"));
  const QRegularExpression type(QRegularExpression::anchoredPattern(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge))"));
  // typed collects names from TYPE lines in order. seen collects each name together with its label
  // block, so the same series twice is caught.
  std::set<QString> typed, seen;
  for (const QString& line : QString::fromStdString(text).split('\n', Qt::SkipEmptyParts)) {
    if (line.startsWith("# HELP ")) continue;
    if (const QRegularExpressionMatch m = type.match(line); m.hasMatch()) {
      EXPECT_TRUE(typed.insert(m.captured(1)).second) << "announced twice: " << line.toStdString();
      continue;
    }
    const QRegularExpressionMatch m = sample.match(line);
    ASSERT_TRUE(m.hasMatch()) << line.toStdString();
    // typed is filled as lines go, so a TYPE line only counts for samples after it.
    EXPECT_TRUE(typed.count(m.captured(1))) << "not announced: " << line.toStdString();
    EXPECT_TRUE(seen.insert(m.captured(1) + m.captured(2)).second) << "twice: " << line.toStdString();
  }

  const QString promtool = QStandardPaths::findExecutable("promtool");
  // Without promtool the checks above have still run; only the external check is skipped.
  if (promtool.isEmpty()) GTEST_SKIP() << "promtool is not installed";
  QProcess check;
  // promtool reads the text from standard input. Closing the write channel ends that input, so it
  // can finish.
  check.start(promtool, {"check", "metrics"});
  ASSERT_TRUE(check.waitForStarted());
  check.write(QByteArray::fromStdString(text));
  check.closeWriteChannel();
  ASSERT_TRUE(check.waitForFinished(60'000));
  EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString() << check.readAllStandardError().toStdString();
}

}  // namespace
}  // namespace quibrano

// /metrics and the page's clock with the real program: the controller with
// the board simulator on a pseudo-terminal, its remote server, the journal
// and the web server over loopback. Every metric comes from what really
// happened: poll cycles grow while the board answers and timeouts while it
// is silent, a relay switched from the page is on at the board and counted
// by its cause; the live state's time is the controller's own tick.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boardsim.h"
#include "clock.h"
#include "configfile.h"
#include "controller.h"
#include "controllerwebbackend.h"
#include "freeport.h"
#include "httpclient.h"
#include "journal.h"
#include "store.h"
#include "webserver.h"
#include "workingfolder.h"

namespace quibrano::testing {
namespace {

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

class WebMetrics : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    BoardSim::Options options;
    options.link = folder_.File("com1");
    board_ = std::make_unique<BoardSim>(options);
    std::string error;
    ASSERT_TRUE(board_->Start(&error)) << error;
    setenv("QUIBRANO_COM1", options.link.c_str(), 1);

    JournalOptions journalOptions;
    journalOptions.file = folder_.File("journal.log");
    journalOptions.errorFd = -1;
    journal_ = std::make_unique<Journal>(journalOptions);
    journal_->Install();

    Store written;
    written.PortNumber = 1;
    written.ConfigName = folder_.File("relays.dat");
    ASSERT_FALSE(SaveConfig(written).has_value());
    remotePort_ = testsupport::FreeTcpPort();
    const std::vector<std::string> lines = {"relays.dat", "geheim", std::to_string(remotePort_), "Licht", "R2",
                                            "Pumpe",      "R4",     "R5",                        "R6",    "K1",
                                            "K2",         "1"};
    QFile settings(QString::fromStdString(folder_.File("relf.ini")));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    for (const std::string& l : lines) settings.write(QByteArray::fromStdString(l + "\r\n"));
    settings.close();
    QFile token(QString::fromStdString(folder_.File("token")));
    ASSERT_TRUE(token.open(QIODevice::WriteOnly));
    token.write(QByteArray(kToken) + '\n');
    token.close();

    controller_ = std::make_unique<Controller>(store_);
    ASSERT_FALSE(controller_->StartUp().has_value());
    backend_ = std::make_unique<ControllerWebBackend>(*controller_, journal_.get());
    web_ = std::make_unique<WebServer>(*backend_, controller_->Logins());
    WebOptions web;
    web.port = testsupport::FreeTcpPort();
    web.tokenFile = folder_.File("token");
    ASSERT_TRUE(web_->Start(web));
    ASSERT_TRUE(web_->Listening());
  }

  void TearDown() override {
    web_.reset();
    backend_.reset();
    controller_.reset();
    journal_.reset();
    board_.reset();
    unsetenv("QUIBRANO_COM1");
  }

  Headers Token() const { return {{"Authorization", QByteArray("Bearer ") + kToken}}; }

  // One scrape: each sample line's value by its name with labels.
  std::map<std::string, double> Scrape() {
    const HttpReply r = Call(web_->Port(), "GET", "/metrics", {}, Token());
    EXPECT_EQ(r.status, 200) << r.body.toStdString();
    std::map<std::string, double> out;
    for (const QByteArray& line : r.body.split('\n')) {
      if (line.isEmpty() || line.startsWith('#')) continue;
      const int space = line.lastIndexOf(' ');
      out[line.left(space).toStdString()] = line.mid(space + 1).toDouble();
    }
    return out;
  }
  std::optional<double> Value(const std::string& name) {
    const auto all = Scrape();
    const auto it = all.find(name);
    if (it == all.end()) return std::nullopt;
    return it->second;
  }
  // Waits until the metric satisfies ok; its last value.
  double WaitFor(const std::string& name, const std::function<bool(double)>& ok, int ms = 10000) {
    double last = -1;
    (void)QTest::qWaitFor(
        [&] {
          last = Value(name).value_or(-1);
          return ok(last);
        },
        ms);
    return last;
  }

  testsupport::WorkingFolder folder_;
  std::unique_ptr<BoardSim> board_;
  std::unique_ptr<Journal> journal_;
  Store store_;
  std::unique_ptr<Controller> controller_;
  std::unique_ptr<ControllerWebBackend> backend_;
  std::unique_ptr<WebServer> web_;
  quint16 remotePort_ = 0;
};

// Cycles grow while the board answers, with no timeout; silent, every cycle
// is a timeout and the adapter is gone; answering again, the timeouts stop.
TEST_F(WebMetrics, PollCyclesAndTimeoutsFollowTheBoard) {
  const double answered = WaitFor("quibrano_poll_cycles_total", [](double v) { return v >= 5; });
  ASSERT_GE(answered, 5);
  EXPECT_EQ(Value("quibrano_poll_timeouts_total"), 0.0);
  EXPECT_EQ(Value("quibrano_adapter_connected"), 1.0);

  board_->SetSilent(true);
  ASSERT_GE(WaitFor("quibrano_poll_timeouts_total", [](double v) { return v >= 4; }), 4);
  EXPECT_EQ(WaitFor("quibrano_adapter_connected", [](double v) { return v == 0; }), 0);
  const auto silent = Scrape();
  EXPECT_GE(silent.at("quibrano_poll_cycles_total"), answered + silent.at("quibrano_poll_timeouts_total"));

  board_->SetSilent(false);
  EXPECT_EQ(WaitFor("quibrano_adapter_connected", [](double v) { return v == 1; }), 1);
  const double timeouts = Value("quibrano_poll_timeouts_total").value_or(-1);
  const double cycles = Value("quibrano_poll_cycles_total").value_or(-1);
  ASSERT_GE(WaitFor("quibrano_poll_cycles_total", [&](double v) { return v >= cycles + 5; }), cycles + 5);
  EXPECT_EQ(Value("quibrano_poll_timeouts_total"), timeouts);
  std::printf("cycles %.0f, timeouts %.0f\n", Value("quibrano_poll_cycles_total").value_or(-1), timeouts);
}

// Every metric the page promises, each from the real thing: a relay
// switched from the web reaches the board and is counted by its cause, K1
// closed at the board, a remote client, a live page, the journal.
TEST_F(WebMetrics, EveryMetricIsReal) {
  ASSERT_EQ(WaitFor("quibrano_adapter_connected", [](double v) { return v == 1; }), 1);
  const HttpReply on = Call(web_->Port(), "POST", "/api/relays/3", R"({"state": "on"})", Token());
  ASSERT_EQ(on.status, 200) << on.body.toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return board_->LastRelayByte() == 4; }, 5000)) << board_->LastRelayByte();
  board_->SetContact(0, true);

  QTcpSocket remote;
  remote.connectToHost(QHostAddress::LocalHost, remotePort_);
  ASSERT_TRUE(remote.waitForConnected(3000));
  QWebSocket live;
  QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live").arg(web_->Port())));
  request.setRawHeader("Authorization", QByteArray("Bearer ") + kToken);
  live.open(request);
  ASSERT_TRUE(QTest::qWaitFor([&] { return web_->LiveClients() == 1; }, 5000));

  EXPECT_EQ(WaitFor("quibrano_input_closed{input=\"K1\"}", [](double v) { return v == 1; }), 1);
  EXPECT_EQ(WaitFor("quibrano_remote_clients", [](double v) { return v == 1; }), 1);
  const auto m = Scrape();
  const std::vector<std::pair<std::string, double>> want = {
      {"quibrano_relay_on{relay=\"3\",caption=\"Pumpe\"}", 1},
      {"quibrano_relay_on{relay=\"1\",caption=\"Licht\"}", 0},
      {"quibrano_relay_switches_total{cause=\"web\"}", 1},
      {"quibrano_input_closed{input=\"K2\"}", 0},
      {"quibrano_adapter_connected", 1},
      {"quibrano_link_open", 1},
      {"quibrano_remote_listening", 1},
      {"quibrano_remote_clients", 1},
      {"quibrano_web_live_clients", 1},
      {"quibrano_web_connections", 2},  // the live page and this scrape
      {"quibrano_web_logins_total{outcome=\"ok\"}", 0},
      {"quibrano_web_refused_total{reason=\"timeout\"}", 0},
      {"quibrano_journal_lines_dropped_total", 0},
  };
  for (const auto& [name, value] : want) {
    const auto it = m.find(name);
    ASSERT_NE(it, m.end()) << name << " is missing";
    EXPECT_EQ(it->second, value) << name;
  }
  EXPECT_GT(m.at("quibrano_poll_cycles_total"), 0);
  EXPECT_TRUE(m.contains("quibrano_poll_timeouts_total"));
  // Without a broker in quibrano.conf there is no MQTT state to tell.
  EXPECT_FALSE(m.contains("quibrano_mqtt_connected"));
}

// The program's clock is a fake in Europe/Berlin (the tests' zone), ten
// seconds before the spring change of 2027.
class WebClock : public WebMetrics {
 protected:
  static constexpr int64_t kBeforeSpringChangeMs = 1'806'195'590'000;  // 2027-03-28 00:59:50 UTC
  void SetUp() override {
    clock_.SetUtcMs(kBeforeSpringChangeMs);
    SetClock(&clock_);
    WebMetrics::SetUp();
    QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live").arg(web_->Port())));
    request.setRawHeader("Authorization", QByteArray("Bearer ") + kToken);
    QObject::connect(&live_, &QWebSocket::textMessageReceived, [this](const QString& m) {
      const QJsonObject o = QJsonDocument::fromJson(m.toUtf8()).object();
      if (o.value("type").toString() == "state") times_.push_back(o.value("state").toObject().value("time"));
    });
    live_.open(request);
  }
  void TearDown() override {
    live_.abort();
    WebMetrics::TearDown();
    SetClock(nullptr);
  }
  // Waits for a live state whose time is time.
  bool WaitForTime(const QString& time) {
    return QTest::qWaitFor([&] { return !times_.empty() && times_.back().toString() == time; }, 10000);
  }
  ZonedFakeClock clock_;
  QWebSocket live_;
  std::vector<QJsonValue> times_;
};

// A page that connects at once gets no time until the first tick, then
// that tick's time, never a time the program never had.
TEST_F(WebClock, FirstStateCarriesTheFirstTick) {
  EXPECT_TRUE(WaitForTime("2027-03-28T01:59:50+01:00")) << times_.size();
  for (const QJsonValue& t : times_) EXPECT_TRUE(t.isNull() || t.toString().startsWith("2027-03-28T01:59:5")) << t.toString().toStdString();
}

// The clock moves to summer time while nothing else happens: the idle page
// hears of the new offset at the next tick.
TEST_F(WebClock, OffsetChangeReachesAnIdlePage) {
  ASSERT_TRUE(WaitForTime("2027-03-28T01:59:50+01:00"));
  clock_.Advance(15'000);
  EXPECT_TRUE(WaitForTime("2027-03-28T03:00:05+02:00")) << (times_.empty() ? "" : times_.back().toString().toStdString());
}


// The whole setup out and back in through the API with the real program:
// the backup is an attachment named by its date, holding no secret; a
// restore gives back what was changed since; a damaged file changes
// nothing and says so in the caller's language.
TEST_F(WebMetrics, BackupAndRestoreThroughTheApi) {
  const HttpReply backup = Call(web_->Port(), "GET", "/api/backup", {}, Token());
  ASSERT_EQ(backup.status, 200) << backup.body.toStdString();
  EXPECT_TRUE(backup.body.startsWith("Quibrano backup, format 1")) << backup.body.left(80).toStdString();
  EXPECT_FALSE(backup.body.contains("geheim"));
  const QString disposition = QString::fromUtf8(backup.Header("Content-Disposition"));
  EXPECT_TRUE(QRegularExpression(R"(^attachment; filename="quibrano-\d{4}-\d\d-\d\d\.backup"$)").match(disposition).hasMatch())
      << disposition.toStdString();

  const auto caption = [&] {
    const HttpReply config = Call(web_->Port(), "GET", "/api/config", {}, Token());
    return QJsonDocument::fromJson(config.body).object().value("relays").toArray().at(0).toObject().value("caption").toString();
  };
  ASSERT_EQ(Call(web_->Port(), "PUT", "/api/config/relays/1/caption", R"({"caption": "Anders"})", Token()).status, 200);
  ASSERT_EQ(caption(), "Anders");

  Headers german = Token();
  german.append(qMakePair(QByteArray("Accept-Language"), QByteArray("de")));
  const HttpReply damaged = Call(web_->Port(), "POST", "/api/restore", backup.body.left(backup.body.size() / 2), german);
  EXPECT_EQ(damaged.status, 400);
  const QJsonObject why = QJsonDocument::fromJson(damaged.body).object();
  EXPECT_EQ(why.value("code").toString(), "restore_refused");
  EXPECT_TRUE(why.value("error").toString().startsWith("Wiederherstellung abgelehnt")) << damaged.body.toStdString();
  EXPECT_EQ(caption(), "Anders");

  const HttpReply restored = Call(web_->Port(), "POST", "/api/restore", backup.body, Token());
  EXPECT_EQ(restored.status, 204) << restored.body.toStdString();
  EXPECT_EQ(caption(), "Licht");
}


// The viewer's secret reads the page and nothing else: the remote port,
// which can switch every relay, does not take it.
TEST_F(WebMetrics, ViewerSecretNeverOpensTheRemotePort) {
  backend_->SetViewerPassword("nur-lesen");
  const HttpReply login = Call(web_->Port(), "POST", "/api/login", R"({"password": "nur-lesen"})");
  ASSERT_EQ(login.status, 204) << login.body.toStdString();
  const QByteArray cookie = login.Header("Set-Cookie").split(';').first();
  const HttpReply session = Call(web_->Port(), "GET", "/api/session", {}, {{"Cookie", cookie}});
  EXPECT_TRUE(session.body.contains(R"("role":"viewer")")) << session.body.toStdString();

  QTcpSocket remote;
  remote.connectToHost(QHostAddress::LocalHost, remotePort_);
  ASSERT_TRUE(remote.waitForConnected(3000));
  QByteArray heard;
  const auto answer = [&](const QByteArray& message) {
    (void)QTest::qWaitFor([&] { return (heard += remote.readAll()).size() > 0; }, 2000);  // the greeting
    heard.clear();
    remote.write(message);
    (void)QTest::qWaitFor([&] { return (heard += remote.readAll()).contains("legal"); }, 5000);
    return heard;
  };
  EXPECT_TRUE(answer("Pass:nur-lesen").contains("nolegal"));
  const QByteArray right = answer("Pass:geheim");
  EXPECT_TRUE(right.contains("legal") && !right.contains("nolegal")) << right.toStdString();
}

}  // namespace
}  // namespace quibrano::testing

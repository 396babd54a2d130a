// The HTTP API over loopback: who may do what (password, sessions, token,
// origin, guessing), every endpoint with its errors, and the live state.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>
#include <limits>

#include "clock.h"
#include "datetime.h"
#include "webjson.h"
#include "webtesting.h"

namespace quibrano::testing {
namespace {

QJsonObject Object(const HttpReply& r) { return QJsonDocument::fromJson(r.body).object(); }

class WebApi : public WebTest {
 protected:
  HttpReply Do(const QByteArray& method, const QByteArray& path, const QByteArray& body, const Headers& headers) {
    return Call(port_, method, path, body, headers);
  }
};

TEST_F(WebApi, LoginGivesAStrictCookieThatOpensTheApi) {
  Start();
  EXPECT_EQ(Do("GET", "/api/state", {}, {}).status, 401);
  const HttpReply wrong = Do("POST", "/api/login", R"({"password": "falsch"})", {});
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(Object(wrong).value("error").toString(), "wrong password");

  HttpConnection c(port_);
  ASSERT_TRUE(c.Connected());
  const HttpReply ok = c.Call(RequestBytes("POST", "/api/login", R"({"password": "geheim"})"));
  ASSERT_EQ(ok.status, 204);
  const QByteArray cookie = ok.Header("Set-Cookie");
  EXPECT_TRUE(cookie.contains("; HttpOnly")) << cookie.toStdString();
  EXPECT_TRUE(cookie.contains("; SameSite=Strict")) << cookie.toStdString();
  EXPECT_FALSE(cookie.contains("Secure")) << "plain HTTP";
  const QByteArray value = cookie.left(cookie.indexOf(';')).mid(cookie.indexOf('=') + 1);
  EXPECT_EQ(value.size(), 32) << "128 bits in hex";

  const HttpReply state = Do("GET", "/api/state", {}, {{"Cookie", cookie.left(cookie.indexOf(';'))}});
  ASSERT_EQ(state.status, 200);
  EXPECT_EQ(Object(state).value("relays").toArray().size(), 6);
  EXPECT_TRUE(journal_.Has("127.0.0.1 login ok"));
  EXPECT_TRUE(journal_.Has("127.0.0.1 login failed"));
}

TEST_F(WebApi, LogoutEndsTheSession) {
  Start();
  const QByteArray cookie = LogIn();
  EXPECT_EQ(Do("POST", "/api/logout", {}, Page(cookie)).status, 204);
  EXPECT_EQ(Do("GET", "/api/state", {}, {{"Cookie", cookie}}).status, 401);
}

// At most 64 sessions: the 65th pushes out the one used least recently.
TEST_F(WebApi, SixtyFourSessionsAtMost) {
  Start();
  std::vector<QByteArray> cookies;
  for (int i = 0; i < 65; ++i) cookies.push_back(LogIn());
  EXPECT_EQ(server_->Sessions(), 64u);
  EXPECT_EQ(Do("GET", "/api/state", {}, {{"Cookie", cookies.front()}}).status, 401);
  EXPECT_EQ(Do("GET", "/api/state", {}, {{"Cookie", cookies[1]}}).status, 200);
  EXPECT_EQ(Do("GET", "/api/state", {}, {{"Cookie", cookies.back()}}).status, 200);
}

// A changed password ends the sessions opened with the old one.
TEST_F(WebApi, NewPasswordEndsOldSessions) {
  Start();
  const QByteArray cookie = LogIn();
  backend_.password = "neu";
  EXPECT_EQ(Do("GET", "/api/state", {}, {{"Cookie", cookie}}).status, 401);
}

// Five wrong passwords lock the address out, for the page and the remote
// port alike (one guard); another address logs in meanwhile. A flood of
// logins during the lockout is refused without comparing and counted, not
// journaled line by line, so it cannot rotate the journal's history away.
TEST_F(WebApi, FiveWrongPasswordsLockTheAddressOut) {
  Start();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Do("POST", "/api/login", R"({"password": "x"})", {}).status, 401);
  EXPECT_EQ(Do("POST", "/api/login", R"({"password": "x"})", {}).status, 429);
  EXPECT_EQ(Do("POST", "/api/login", R"({"password": "geheim"})", {}).status, 429) << "no comparison while locked out";
  HttpConnection flood(port_);
  ASSERT_TRUE(flood.Connected());
  for (int i = 0; i < 300; ++i) ASSERT_EQ(flood.Call(RequestBytes("POST", "/api/login", R"({"password": "y"})")).status, 429);
  EXPECT_EQ(guard_.Records(), 1u);
  EXPECT_EQ(server_->Counters().loginsFailed, 5u);
  EXPECT_TRUE(journal_.Has("127.0.0.1 locked out for 60 s after 5 wrong passwords"));
  EXPECT_LE(journal_.Lines().size(), 12u) << "one line per failure and the lockout, none per refusal";
  EXPECT_FALSE(LogIn(QHostAddress("127.0.0.2")).isEmpty());
  const std::vector<LockoutEnd> ended = guard_.Expire(std::numeric_limits<int64_t>::max() / 2);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].refused, 301u) << "kept for the line at the lockout's end";
}

// The same guard counts the remote port's guesses, on the remote port's
// clock: four there and one here lock the address out, and the lockout
// made here holds there.
TEST_F(WebApi, GuessesOnTheRemotePortCountHere) {
  Start();
  for (int i = 0; i < 4; ++i) guard_.Failed("127.0.0.1", GetClock().MonotonicMs());
  EXPECT_EQ(Do("POST", "/api/login", R"({"password": "x"})", {}).status, 429);
  EXPECT_TRUE(guard_.LockedOut("127.0.0.1", GetClock().MonotonicMs()));
}

TEST_F(WebApi, ScriptsUseTheBearerToken) {
  QTemporaryDir dir;
  const QString file = dir.filePath("token");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("0123456789abcdef0123456789abcdef\n");
  }
  WebOptions options = Options();
  options.tokenFile = file.toStdString();
  StartWith(options);
  const Headers token = {{"Authorization", "Bearer 0123456789abcdef0123456789abcdef"}};
  EXPECT_EQ(Do("GET", "/api/state", {}, token).status, 200);
  // No origin needed: a script has none.
  EXPECT_EQ(Do("POST", "/api/relays/2", R"({"state": "on"})", token).status, 200);
  EXPECT_EQ(backend_.calls.back(), "relay 2 on (web 127.0.0.1)");
  const Headers wrong = {{"Authorization", "Bearer 0123456789abcdef0123456789abcdee"}};
  EXPECT_EQ(Do("GET", "/api/state", {}, wrong).status, 401);
  EXPECT_TRUE(journal_.Has("127.0.0.1 sent a wrong token"));
}

// Without a password the page answers only requests this machine addresses
// to itself: a site whose name resolves to 127.0.0.1 (DNS rebinding) names
// its own host and gets nothing, neither the page, a login nor the live state.
TEST_F(WebApi, EmptyPasswordAnswersOnlyThisMachine) {
  backend_.password.clear();
  Start();
  const Headers rebound = {{"Host", "evil.example:8080"}, {"Origin", "http://evil.example:8080"}};
  EXPECT_EQ(Do("GET", "/", {}, rebound).status, 403);
  const HttpReply login = Do("POST", "/api/login", R"({"password": ""})", rebound);
  EXPECT_EQ(login.status, 403);
  EXPECT_TRUE(login.Header("Set-Cookie").isEmpty());
  EXPECT_TRUE(Object(login).value("error").toString().contains("password is empty")) << login.body.toStdString();
  const Headers upgrade = {{"Host", "evil.example"}, {"Origin", "http://evil.example"}, {"Upgrade", "websocket"},
                           {"Connection", "Upgrade"}, {"Sec-WebSocket-Version", "13"},
                           {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  EXPECT_EQ(Do("GET", "/api/live", {}, upgrade).status, 403);
  EXPECT_EQ(server_->Sessions(), 0u);
  EXPECT_TRUE(backend_.calls.empty());

  // This machine by name or address still logs in with the empty password.
  for (const char* host : {"localhost:8080", "127.0.0.1"}) {
    const HttpReply ok = Do("POST", "/api/login", R"({"password": ""})", {{"Host", host}});
    EXPECT_EQ(ok.status, 204) << host;
  }
  // A password set while it runs opens it to other names again.
  backend_.password = "geheim";
  EXPECT_EQ(Do("GET", "/", {}, rebound).status, 200);
}

struct HostCase {
  const char* peer;
  const char* host;
  bool thisMachine;
};

TEST(FromThisMachine, PeerAndHostMustBothBeThisMachine) {
  const HostCase cases[] = {
      {"127.0.0.1", "127.0.0.1:8080", true},  {"127.0.0.1", "localhost", true},
      {"127.0.0.1", "LOCALHOST:80", true},    {"127.0.0.2", "127.0.0.5", true},
      {"::1", "[::1]:8080", true},            {"::1", "::1", true},
      {"127.0.0.1", "evil.example", false},   {"127.0.0.1", "localhost.evil.example", false},
      {"127.0.0.1", "", false},               {"127.0.0.1", "192.0.2.7:8080", false},
      {"127.0.0.1", "[::1]x", false},         {"192.0.2.7", "localhost", false},
      {"192.0.2.7", "127.0.0.1", false},
  };
  for (const HostCase& c : cases)
    EXPECT_EQ(FromThisMachine(QHostAddress(c.peer), c.host), c.thisMachine) << c.peer << " Host: " << c.host;
}

struct OriginCase {
  const char* name;
  Headers extra;  // beside the session cookie
  int status;
};

class WebOrigin : public WebApi, public ::testing::WithParamInterface<OriginCase> {};

// A change must come from the page itself: another site's form, or a
// request that says nothing of where it comes from, changes nothing.
TEST_P(WebOrigin, ChangesOnlyFromThePage) {
  Start();
  const QByteArray cookie = LogIn();
  Headers headers = GetParam().extra;
  headers.append(qMakePair(QByteArray("Cookie"), cookie));
  const HttpReply r = Do("POST", "/api/relays/3", R"({"state": "on"})", headers);
  EXPECT_EQ(r.status, GetParam().status) << r.body.toStdString();
  EXPECT_EQ(backend_.state.relays[2].on, GetParam().status == 200);
}

INSTANTIATE_TEST_SUITE_P(Table, WebOrigin,
                         ::testing::Values(OriginCase{"SameOrigin", {{"Origin", "http://127.0.0.1"}}, 200},
                                           OriginCase{"SameOriginByReferer", {{"Referer", "http://127.0.0.1/"}}, 200},
                                           OriginCase{"OtherSite", {{"Origin", "http://evil.example"}}, 403},
                                           OriginCase{"OtherPort", {{"Origin", "http://127.0.0.1:9999"}}, 403},
                                           OriginCase{"OtherScheme", {{"Origin", "https://127.0.0.1"}}, 403},
                                           OriginCase{"NullOrigin", {{"Origin", "null"}}, 403},
                                           OriginCase{"NoOriginAtAll", {}, 403}),
                         [](const auto& info) { return std::string(info.param.name); });

// A form another site posts is refused before anything else is looked at.
TEST_F(WebApi, CrossSiteFormIs403EvenWithoutSession) {
  Start();
  const HttpReply r = Do("POST", "/api/relays/1", "state=on",
                         {{"Origin", "http://evil.example"}, {"Content-Type", "application/x-www-form-urlencoded"}});
  EXPECT_EQ(r.status, 403);
  EXPECT_TRUE(backend_.calls.empty());
}

struct BadCase {
  const char* name;
  const char* method;
  const char* path;
  const char* body;
  int status;
  const char* error;  // part of the message
};

class WebBadInput : public WebApi, public ::testing::WithParamInterface<BadCase> {};

// A bad value is refused with its reason, and nothing changes.
TEST_P(WebBadInput, RefusedWithReasonNothingChanges) {
  Start();
  const QByteArray cookie = LogIn();
  const WebConfig before = backend_.Config();
  const HttpReply r = Do(GetParam().method, GetParam().path, GetParam().body, Page(cookie));
  EXPECT_EQ(r.status, GetParam().status) << r.body.toStdString();
  EXPECT_TRUE(Object(r).value("error").toString().contains(GetParam().error)) << r.body.toStdString();
  EXPECT_TRUE(backend_.calls.empty());
  EXPECT_EQ(ConfigJson(backend_.Config()), ConfigJson(before));
}

INSTANTIATE_TEST_SUITE_P(
    Table, WebBadInput,
    ::testing::Values(
        BadCase{"RelaySeven", "POST", "/api/relays/7", R"({"state": "on"})", 400, "relays are 1 to 6"},
        BadCase{"RelayZero", "POST", "/api/relays/0", R"({"state": "on"})", 400, "relays are 1 to 6"},
        BadCase{"RelayWithSign", "POST", "/api/relays/+1", R"({"state": "on"})", 400, "relays are 1 to 6"},
        BadCase{"UnknownState", "POST", "/api/relays/1", R"({"state": "an"})", 400, "\"on\", \"off\" or \"toggle\""},
        BadCase{"NotJson", "POST", "/api/relays/1", "state=on", 400, "send {"},
        BadCase{"UnknownMode", "PUT", "/api/config/relays/1/mode", R"({"mode": "Sometimes"})", 400, "mode must be"},
        BadCase{"Hour25", "PUT", "/api/config/relays/2/programs/1", R"({"start": "25:00:00"})", 400,
                "start must be a time"},
        BadCase{"TimeWithoutSeconds", "PUT", "/api/config/relays/2/programs/1", R"({"end": "7:00"})", 400,
                "end must be a time"},
        BadCase{"DateThatDoesNotExist", "PUT", "/api/config/relays/2/programs/1",
                R"({"day": "Date", "date": "2027-02-30", "start": "08:00:00"})", 400, "date must be a date that exists"},
        BadCase{"UnknownDay", "PUT", "/api/config/relays/2/programs/1", R"({"day": "Monday"})", 400, "day must be"},
        BadCase{"ProgramSeven", "PUT", "/api/config/relays/2/programs/7", R"({"start": "08:00:00"})", 400,
                "programs are 1 to 6"},
        BadCase{"UnknownField", "PUT", "/api/config/relays/2/programs/1", R"({"begin": "08:00:00"})", 400,
                "unknown field begin"},
        BadCase{"NegativeSeconds", "PUT", "/api/config/relays/1/seconds-timer", R"({"start_after": -1})", 400,
                "start_after must be"},
        BadCase{"FractionalMinutes", "PUT", "/api/config/relays/1/random-windows/2", R"({"max_minutes": 1.5})", 400,
                "max_minutes must be"},
        BadCase{"WindowFour", "PUT", "/api/config/relays/1/random-windows/4", R"({"start": "08:00:00"})", 400,
                "windows are 1 to 3"},
        BadCase{"SunWithoutPlace", "PUT", "/api/config/relays/1/programs/1/sun",
                R"({"start": {"follow": "sunset -00:30"}})", 400, "[location]"},
        BadCase{"OffsetOverTwelveHours", "PUT", "/api/config/relays/1/programs/1/sun",
                R"({"start": {"follow": "sunset +12:00"}})", 400, "at most 11:59"},
        BadCase{"HolidayBackwards", "PUT", "/api/config/holidays",
                R"([{"first": "2027-01-06", "last": "2026-12-24", "relays": [1]}])", 400, "before its first"},
        BadCase{"HolidayRelaySeven", "PUT", "/api/config/holidays",
                R"([{"first": "2026-12-24", "relays": [7]}])", 400, "relay numbers 1 to 6"},
        BadCase{"CaptionNotText", "PUT", "/api/config/relays/1/caption", R"({"caption": 5})", 400, "caption"},
        BadCase{"BrokenJson", "PUT", "/api/config/relays/1/caption", R"({"caption": )", 400, "not JSON"},
        BadCase{"LatitudeOver90", "PUT", "/api/config/location", R"({"latitude": 90.5, "longitude": 13.4})", 400,
                "latitude must be a number of degrees from -90 to 90"},
        BadCase{"LongitudeUnder180", "PUT", "/api/config/location", R"({"latitude": 52.5, "longitude": -180.01})", 400,
                "longitude must be a number of degrees from -180 to 180"},
        BadCase{"LatitudeAsText", "PUT", "/api/config/location", R"({"latitude": "52,52", "longitude": 13.4})", 400,
                "latitude must be a number"},
        BadCase{"LongitudeAsBool", "PUT", "/api/config/location", R"({"latitude": 52.5, "longitude": true})", 400,
                "longitude must be a number"},
        BadCase{"OneOfTwoNull", "PUT", "/api/config/location", R"({"latitude": 52.5, "longitude": null})", 400,
                "both numbers, or both null"},
        BadCase{"LongitudeMissing", "PUT", "/api/config/location", R"({"latitude": 52.5})", 400, "send {"},
        BadCase{"LocationUnknownField", "PUT", "/api/config/location",
                R"({"latitude": 52.5, "longitude": 13.4, "height": 34})", 400, "unknown field height"},
        BadCase{"LocationAsList", "PUT", "/api/config/location", "[52.5, 13.4]", 400, "send {"},
        BadCase{"JournalLines", "GET", "/api/journal?lines=abc", "", 400, "lines must be"},
        BadCase{"WrongMethod", "DELETE", "/api/state", "", 405, "GET"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebApi, RelayCommandAnswersWithTheRelay) {
  Start();
  const QByteArray cookie = LogIn();
  const HttpReply r = Do("POST", "/api/relays/3", R"({"state": "toggle"})", Page(cookie));
  ASSERT_EQ(r.status, 200) << r.body.toStdString();
  EXPECT_EQ(Object(r), (QJsonObject{{"number", 3}, {"caption", "Relais 3"}, {"mode", "Toggle"}, {"on", true},
                                    {"held_by", QJsonValue()}}));
  EXPECT_EQ(backend_.calls, std::vector<std::string>{"relay 3 on (web 127.0.0.1)"});
}

// Every edit of the window's editor, as the page sends it, reaches the
// program with the caller named, and the configuration shows it.
TEST_F(WebApi, EditsReachTheProgram) {
  Start();
  backend_.config.location = Place{52.52, 13.405};
  const QByteArray cookie = LogIn();
  struct Edit {
    const char* path;
    const char* body;
  };
  const Edit edits[] = {
      {"/api/config/relays/2/mode", R"({"mode": "Timer"})"},
      {"/api/config/relays/2/caption", R"({"caption": "Pumpe <img src=x onerror=alert(1)>"})"},
      {"/api/config/inputs/1/caption", R"({"caption": "Tür"})"},
      {"/api/config/relays/2/programs/3", R"({"day": "Mo-Fr", "date": "2027-03-28", "start": "07:00:00", "end": "22:30:05"})"},
      {"/api/config/relays/2/programs/3/sun", R"({"start": {"follow": "sunset -00:30", "not_before": "17:00:00"}, "twilight": "civil"})"},
      {"/api/config/relays/4/seconds-timer", R"({"repeat": true, "start_after": 5, "end_after": 10})"},
      {"/api/config/relays/5/random-windows/2", R"({"start": "18:00:00", "end": "23:00:00", "max_minutes": 30})"},
      {"/api/config/holidays", R"([{"first": "2026-12-24", "last": "2027-01-06", "relays": [1, 2, 3]}])"},
  };
  for (const Edit& e : edits) {
    const HttpReply r = Do("PUT", e.path, e.body, Page(cookie));
    EXPECT_EQ(r.status, 200) << e.path << ": " << r.body.toStdString();
  }
  const std::vector<std::string> want = {"mode (web 127.0.0.1)",          "caption (web 127.0.0.1)",
                                         "caption (web 127.0.0.1)",       "program (web 127.0.0.1)",
                                         "sun rule (web 127.0.0.1)",      "seconds timer (web 127.0.0.1)",
                                         "random window (web 127.0.0.1)", "holidays (web 127.0.0.1)"};
  EXPECT_EQ(backend_.calls, want);

  const QJsonObject config = Object(Do("GET", "/api/config", {}, {{"Cookie", cookie}}));
  const QJsonObject relay2 = config.value("relays").toArray().at(1).toObject();
  EXPECT_EQ(relay2.value("mode").toString(), "Timer");
  EXPECT_EQ(relay2.value("caption").toString(), "Pumpe <img src=x onerror=alert(1)>");
  const QJsonObject program = relay2.value("programs").toArray().at(2).toObject();
  EXPECT_EQ(program.value("day").toString(), "Mo-Fr");
  EXPECT_EQ(program.value("date").toString(), "2027-03-28");
  EXPECT_EQ(program.value("start").toString(), "07:00:00");
  EXPECT_EQ(program.value("end").toString(), "22:30:05");
  EXPECT_EQ(program.value("sun").toObject().value("start").toObject().value("follow").toString(), "sunset -00:30");
  EXPECT_EQ(program.value("sun").toObject().value("start").toObject().value("not_before").toString(), "17:00:00");
  EXPECT_EQ(program.value("sun").toObject().value("twilight").toString(), "civil");
  EXPECT_EQ(config.value("inputs").toArray().at(0).toObject().value("caption").toString(), "Tür");
  EXPECT_EQ(config.value("relays").toArray().at(3).toObject().value("seconds_timer").toObject(),
            (QJsonObject{{"repeat", true}, {"start_after", 5}, {"end_after", 10}}));
  EXPECT_EQ(config.value("relays").toArray().at(4).toObject().value("random_windows").toArray().at(1).toObject(),
            (QJsonObject{{"number", 2}, {"start", "18:00:00"}, {"end", "23:00:00"}, {"max_minutes", 30}}));
  EXPECT_EQ(config.value("holidays").toArray().at(0).toObject(),
            (QJsonObject{{"first", "2026-12-24"}, {"last", "2027-01-06"}, {"relays", QJsonArray{1, 2, 3}}}));
}

// The place is set and cleared through the program, with the caller named;
// the configuration shows it, and sun rules are taken only with one.
TEST_F(WebApi, LocationSetAndCleared) {
  Start();
  const QByteArray cookie = LogIn();
  const HttpReply set = Do("PUT", "/api/config/location", R"({"latitude": 52.52, "longitude": 13.405})", Page(cookie));
  ASSERT_EQ(set.status, 200) << set.body.toStdString();
  EXPECT_EQ(Object(set).value("location").toObject(), (QJsonObject{{"latitude", 52.52}, {"longitude", 13.405}}));
  const QJsonObject config = Object(Do("GET", "/api/config", {}, {{"Cookie", cookie}}));
  EXPECT_EQ(config.value("location").toObject(), (QJsonObject{{"latitude", 52.52}, {"longitude", 13.405}}));
  EXPECT_TRUE(config.value("sun_times_available").toBool());
  EXPECT_EQ(Do("PUT", "/api/config/relays/1/programs/1/sun", R"({"start": {"follow": "sunset"}})", Page(cookie)).status, 200);

  const HttpReply cleared = Do("PUT", "/api/config/location", R"({"latitude": null, "longitude": null})", Page(cookie));
  ASSERT_EQ(cleared.status, 200) << cleared.body.toStdString();
  EXPECT_TRUE(Object(cleared).value("location").isNull());
  EXPECT_FALSE(Object(cleared).value("sun_times_available").toBool());
  EXPECT_EQ(backend_.calls, (std::vector<std::string>{"location (web 127.0.0.1)", "sun rule (web 127.0.0.1)",
                                                      "location (web 127.0.0.1)"}));
  // Only the page or the token changes it.
  EXPECT_EQ(Do("PUT", "/api/config/location", R"({"latitude": 1, "longitude": 2})", {{"Cookie", cookie}}).status, 403);
  EXPECT_FALSE(backend_.config.location.has_value());
}

// A file the program cannot write is the program's failure, said as it is,
// and the place stays as it was.
TEST_F(WebApi, LocationNotWrittenIsAnErrorAndChangesNothing) {
  Start();
  backend_.config.location = Place{48.1, 11.6};
  backend_.locationFails = "quibrano.conf not written: No space left on device (E/A-Fehler 28)";
  const QByteArray cookie = LogIn();
  const HttpReply r = Do("PUT", "/api/config/location", R"({"latitude": 52.52, "longitude": 13.405})", Page(cookie));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Object(r).value("error").toString().toStdString(), backend_.locationFails);
  EXPECT_EQ(Object(Do("GET", "/api/config", {}, {{"Cookie", cookie}})).value("location").toObject(),
            (QJsonObject{{"latitude", 48.1}, {"longitude", 11.6}}));
}

struct TodayCase {
  const char* name;
  ProgramTimeToday time;
  QJsonObject json;
};

class WebTimesToday : public WebApi, public ::testing::WithParamInterface<TodayCase> {};

// Each program's start and end today as the program acts on them, in the
// state and in the live state alike.
TEST_P(WebTimesToday, InTheStateAndTheLiveState) {
  Start();
  backend_.state.relays[3].programsToday[4].end = GetParam().time;
  const QByteArray cookie = LogIn();
  const auto endOf = [](const QJsonObject& state) {
    const QJsonObject program =
        state.value("relays").toArray().at(3).toObject().value("programs_today").toArray().at(4).toObject();
    EXPECT_EQ(program.value("number").toInt(), 5);
    return program.value("end").toObject();
  };
  EXPECT_EQ(endOf(Object(Do("GET", "/api/state", {}, {{"Cookie", cookie}}))), GetParam().json);

  LiveClient live(port_, cookie);
  ASSERT_TRUE(live.WaitFor(1));
  EXPECT_EQ(endOf(live.Message(0).value("state").toObject()), GetParam().json);
}

using Source = ProgramTimeToday::Source;
INSTANTIATE_TEST_SUITE_P(
    Table, WebTimesToday,
    ::testing::Values(
        TodayCase{"Typed", {Source::Typed, 7 * 3600 + 15 * 60, "", {}}, {{"time", "07:15:00"}, {"source", "typed"}}},
        TodayCase{"Sun",
                  {Source::Sun, 17 * 3600 + 2 * 60, "sunset -00:30, not before 17:00:00", {}},
                  {{"time", "17:02:00"}, {"source", "sun"}, {"rule", "sunset -00:30, not before 17:00:00"}}},
        TodayCase{"SunOnTheMorningAfter",
                  {Source::Sun, 59 * 60 + 23, "sunset +05:00", DaysFromCivil({2027, 4, 13})},
                  {{"time", "00:59:23"}, {"source", "sun"}, {"rule", "sunset +05:00"}, {"date", "2027-04-13"}}},
        TodayCase{"NoSunriseToday",
                  {Source::NoEvent, 0, "sunrise +00:15", {}},
                  {{"time", QJsonValue()}, {"source", "sun"}, {"rule", "sunrise +00:15"},
                   {"why", "no sunrise today and no clamp"}}},
        TodayCase{"NoLocation",
                  {Source::NoLocation, 23 * 3600 + 59 * 60 + 59, "sunset +00:00", {}},
                  {{"time", "23:59:59"}, {"source", "typed"}, {"rule", "sunset +00:00"},
                   {"why", "no location, so the typed time holds"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebApi, JournalTail) {
  Start();
  for (int i = 1; i <= 80; ++i) backend_.journal.push_back("line " + std::to_string(i));
  const QByteArray cookie = LogIn();
  const QJsonArray fifty = Object(Do("GET", "/api/journal", {}, {{"Cookie", cookie}})).value("lines").toArray();
  ASSERT_EQ(fifty.size(), 50);
  EXPECT_EQ(fifty.first().toString(), "line 31");
  EXPECT_EQ(fifty.last().toString(), "line 80");
  const QJsonArray three = Object(Do("GET", "/api/journal?lines=3", {}, {{"Cookie", cookie}})).value("lines").toArray();
  EXPECT_EQ(three, (QJsonArray{"line 78", "line 79", "line 80"}));
}

TEST_F(WebApi, MetricsInPrometheusText) {
  Start();
  backend_.state.relays[1].on = true;
  backend_.state.relays[0].caption = "Licht \"Flur\"";
  backend_.counters.switchesByCause = {{"timer program", 7}, {"web", 2}};
  backend_.counters.pollCycles = 1200;
  backend_.counters.pollTimeouts = 3;
  backend_.counters.mqttConfigured = true;
  backend_.counters.mqttConnected = true;
  backend_.counters.journalDropped = 4;
  const QByteArray cookie = LogIn();
  EXPECT_EQ(Do("GET", "/metrics", {}, {}).status, 401);
  const HttpReply r = Do("GET", "/metrics", {}, {{"Cookie", cookie}});
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(r.Header("Content-Type").startsWith("text/plain; version=0.0.4"));
  for (const char* line : {"# TYPE quibrano_relay_on gauge", "quibrano_relay_on{relay=\"1\",caption=\"Licht \\\"Flur\\\"\"} 0",
                           "quibrano_relay_on{relay=\"2\",caption=\"Relais 2\"} 1",
                           "quibrano_relay_switches_total{cause=\"timer program\"} 7",
                           "quibrano_poll_cycles_total 1200", "quibrano_poll_timeouts_total 3",
                           "quibrano_adapter_connected 0", "quibrano_remote_clients 0", "quibrano_web_connections 1",
                           "quibrano_mqtt_connected 1", "quibrano_journal_lines_dropped_total 4",
                           "quibrano_web_logins_total{outcome=\"ok\"} 1"})
    EXPECT_TRUE(r.body.contains(QByteArray(line) + '\n')) << line << "\n" << r.body.toStdString();
}

// The live state: the snapshot first, then one message per change; only
// for a logged-in page of this origin.
TEST_F(WebApi, LiveStateOverWebSocket) {
  Start();
  const QByteArray cookie = LogIn();
  LiveClient live(port_, cookie);
  ASSERT_TRUE(live.WaitFor(1));
  QJsonObject first = live.Message(0);
  EXPECT_EQ(first.value("type").toString(), "state");
  EXPECT_FALSE(first.value("state").toObject().value("relays").toArray().at(0).toObject().value("on").toBool());
  EXPECT_EQ(server_->LiveClients(), 1u);

  backend_.CommandRelay(0, RelayCommand::On, "test");
  backend_.Journal("relay 1 on");
  ASSERT_TRUE(live.WaitFor(3));
  EXPECT_TRUE(live.Message(1).value("state").toObject().value("relays").toArray()
                  .at(0).toObject().value("on").toBool());
  EXPECT_EQ(live.Message(2), (QJsonObject{{"type", "journal"}, {"line", "relay 1 on"}}));

  // Logging out ends it.
  EXPECT_EQ(Do("POST", "/api/logout", {}, Page(cookie)).status, 204);
  EXPECT_TRUE(QTest::qWaitFor([&] { return live.Socket().state() == QAbstractSocket::UnconnectedState; }, 5000));
}

// The page runs its clock by itself: a state in which only the seconds
// moved does not go out; anything else (an input, the offset from UTC at a
// daylight-saving change) and each new minute does, at once.
TEST_F(WebApi, LiveStateLeavesTheTickingClockToThePage) {
  backend_.state.epochSeconds = 1'800'000'000 - 10;  // ten seconds before a whole minute
  Start();
  const QByteArray cookie = LogIn();
  LiveClient live(port_, cookie);
  ASSERT_TRUE(live.WaitFor(1));
  backend_.CommandRelay(0, RelayCommand::On, "test");
  ASSERT_TRUE(live.WaitFor(2));

  const auto tick = [&] {
    ++backend_.state.epochSeconds;
    backend_.state.timeLine = std::to_string(backend_.state.epochSeconds);
    emit backend_.changed();
  };
  for (int i = 0; i < 6; ++i) {
    tick();
    QTest::qWait(100);
  }
  EXPECT_EQ(live.Count(), 2u) << "the clock alone is not sent every second";

  backend_.state.k1Closed = true;
  emit backend_.changed();
  ASSERT_TRUE(live.WaitFor(3));
  EXPECT_EQ(live.Message(2).value("state").toObject().value("inputs").toObject().value("k1").toString(), "closed");

  backend_.state.utcOffsetSeconds = 7200;
  emit backend_.changed();
  ASSERT_TRUE(live.WaitFor(4));
  EXPECT_TRUE(live.Message(3).value("state").toObject().value("time").toString().endsWith("+02:00"));

  // The new minute's time goes out, so the page's clock never drifts.
  for (int i = 0; i < 4; ++i) tick();
  ASSERT_TRUE(live.WaitFor(5));
  EXPECT_EQ(live.Message(4).value("state").toObject().value("time_line").toString().toStdString(), backend_.state.timeLine);
  QTest::qWait(200);
  EXPECT_EQ(live.Count(), 5u);
}

// Before the program's clock has ticked, the state carries no time at all.
TEST_F(WebApi, NoTimeBeforeTheFirstTick) {
  Start();
  const QByteArray cookie = LogIn();
  const HttpReply r = Do("GET", "/api/state", {}, Page(cookie));
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(QJsonDocument::fromJson(r.body).object().value("time").isNull()) << r.body.toStdString();
}

struct UpgradeCase {
  const char* name;
  const char* path;
  bool cookie;
  const char* origin;
  int status;
};

class WebLiveRefused : public WebApi, public ::testing::WithParamInterface<UpgradeCase> {};

TEST_P(WebLiveRefused, RefusedBeforeItOpens) {
  Start();
  const QByteArray cookie = LogIn();
  Headers headers = {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Version", "13"},
                     {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  if (GetParam().cookie) headers.append(qMakePair(QByteArray("Cookie"), cookie));
  if (*GetParam().origin) headers.append(qMakePair(QByteArray("Origin"), QByteArray(GetParam().origin)));
  const HttpReply r = Do("GET", GetParam().path, {}, headers);
  EXPECT_EQ(r.status, GetParam().status) << r.head.toStdString();
  EXPECT_EQ(server_->LiveClients(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WebLiveRefused,
    ::testing::Values(UpgradeCase{"NotLoggedIn", "/api/live", false, "http://127.0.0.1", 401},
                      UpgradeCase{"OtherSite", "/api/live", true, "http://evil.example", 403},
                      UpgradeCase{"NoOrigin", "/api/live", true, "", 403},
                      UpgradeCase{"ElsewhereThanLive", "/api/state", true, "http://127.0.0.1", 404}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quibrano::testing

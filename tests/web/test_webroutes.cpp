// Every route that changes something, walked with every way of not being
// allowed to: nothing changes, and the answer says why. Over the wire, and
// row by row through the route table itself.
#include <sys/stat.h>

#include <set>

#include "clock.h"
#include "linefold.h"
#include "webapi.h"
#include "webmessages.h"
#include "webtesting.h"

namespace quibrano::testing {
namespace {

struct ChangeRoute {
  const char* method;
  const char* path;
  const char* body;
};

// What the page and scripts can change: each one a valid request that a
// logged-in page would get through.
const ChangeRoute kChangeRoutes[] = {
    {"POST", "/api/relays/3", R"({"state": "toggle"})"},
    {"PUT", "/api/config/relays/2/mode", R"({"mode": "Timer"})"},
    {"PUT", "/api/config/relays/2/caption", R"({"caption": "Pumpe"})"},
    {"PUT", "/api/config/inputs/1/caption", R"({"caption": "Tür"})"},
    {"PUT", "/api/config/relays/2/programs/3", R"({"day": "Mo-Fr", "start": "07:00:00", "end": "22:30:05"})"},
    {"PUT", "/api/config/relays/2/programs/3/sun", R"({"start": {"follow": "sunset -00:30"}})"},
    {"PUT", "/api/config/relays/4/seconds-timer", R"({"repeat": true, "start_after": 5, "end_after": 10})"},
    {"PUT", "/api/config/relays/5/random-windows/2", R"({"start": "18:00:00", "end": "23:00:00", "max_minutes": 30})"},
    {"PUT", "/api/config/holidays", R"([{"first": "2026-12-24", "last": "2027-01-06", "relays": [1]}])"},
    {"PUT", "/api/config/location", R"({"latitude": 52.52, "longitude": 13.405})"},
    {"POST", "/api/logout", ""},  // last: the page's own walk ends its session
};

struct Intruder {
  const char* name;
  Headers headers;  // the real session cookie is added where it says "session"
  std::set<int> answers;
};

TEST_F(WebTest, NoChangeWithoutTheRightToMakeIt) {
  backend_.config.location = Place{52.52, 13.405};
  Start();
  const QByteArray cookie = LogIn();
  const Intruder intruders[] = {
      {"nobody", {{"Origin", "http://127.0.0.1"}}, {401}},
      {"forged cookie", {{"Cookie", "quibrano_session=00112233445566778899aabbccddeeff"}, {"Origin", "http://127.0.0.1"}}, {401}},
      {"forged bearer", {{"Authorization", "Bearer 00112233445566778899aabbccddeeff"}}, {401, 429}},
      {"password as basic", {{"Authorization", "Basic " + QByteArray("web:geheim").toBase64()}, {"Origin", "http://127.0.0.1"}}, {401}},
      {"another site with the session", {{"Cookie", cookie}, {"Origin", "http://evil.example"}}, {403}},
      {"another site's form with the session", {{"Cookie", cookie}, {"Referer", "http://evil.example/form"}}, {403}},
  };
  const WebConfig config = backend_.config;
  const Snapshot state = backend_.state;
  for (const ChangeRoute& route : kChangeRoutes) {
    for (const Intruder& who : intruders) {
      const HttpReply r = Call(port_, route.method, route.path, route.body, who.headers);
      EXPECT_TRUE(who.answers.contains(r.status))
          << route.method << ' ' << route.path << " by " << who.name << ": " << r.status << ' ' << r.body.toStdString();
    }
  }
  EXPECT_EQ(backend_.calls, std::vector<std::string>{});
  EXPECT_TRUE(backend_.config.captions == config.captions && backend_.config.modes == config.modes);
  EXPECT_EQ(backend_.state, state);
  EXPECT_EQ(server_->Sessions(), 1u);
  // The same routes do go through for the page itself.
  for (const ChangeRoute& route : kChangeRoutes) {
    const HttpReply r = Call(port_, route.method, route.path, route.body, Page(cookie));
    EXPECT_TRUE(r.status == 200 || r.status == 204) << route.path << ": " << r.status << ' ' << r.body.toStdString();
  }
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// The route table walked row by row, called as the transport calls it:
// whatever rows come later are walked too. A row that changes something
// is refused to everyone but a full login from the page or with the token,
// and a refused request changes nothing; a row that reads needs a login of
// either role.
class RouteWalk : public ::testing::Test {
 protected:
  RouteWalk() {
    backend_.viewerPassword = "nur-lesen";
    backend_.config.location = Place{52.52, 13.405};
  }

  static WebRequest Request(const std::string& method, const std::string& path, Fields fields,
                            const std::string& peer = "192.0.2.7") {
    WebRequest r;
    r.method = method;
    r.path = path;
    r.peer = peer;
    fields.emplace_back("host", "relays.local");
    r.fields = std::move(fields);
    return r;
  }
  // A session cookie of the role the password gives.
  std::string Cookie(const std::string& password) {
    WebRequest r = Request("POST", "/api/login", {});
    r.body = R"({"password": ")" + password + "\"}";
    const WebReply reply = api_.Handle(r);
    EXPECT_EQ(reply.status, 204) << reply.body;
    for (const auto& [name, value] : reply.headers)
      if (name == "Set-Cookie") return value.substr(0, value.find(';'));
    return {};
  }
  // The status a row gives: the live feed's row is opened as a WebSocket.
  int Status(const WebRoute& row, Fields fields, const std::string& peer = "192.0.2.7") {
    std::string path = row.pattern;
    for (size_t star = path.find('*'); star != std::string::npos; star = path.find('*')) path.replace(star, 1, "2");
    WebRequest r = Request(row.method, path, std::move(fields), peer);
    if (!row.handler) {
      const WebHandler::LiveAnswer live = api_.OpenLive(r, ++client_);
      if (live.accepted) api_.LiveClosed(client_);
      return live.accepted ? 101 : live.refusal.status;
    }
    r.body = "{}";
    return api_.Handle(r).status;
  }

  WebJournal journal_;
  FakeBackend backend_;
  LoginGuard guard_;
  WebApi api_{backend_, guard_};
  LiveClientId client_ = 0;
};

TEST_F(RouteWalk, EveryRowGuardedByWhoMayCallIt) {
  const std::string own = "http://relays.local";
  // Who calls: without a login (what every row answers), or with a new
  // session of a role (whether it comes from the page).
  struct Column {
    const char* who;
    Fields fields;
    std::set<int> withoutLogin;   // empty: a login
    const char* password = "";    // the session's
    bool fromThePage = false;
    const char* peer = "192.0.2.7";
  };
  const Column columns[] = {
      {"nobody", {{"origin", own}}, {401}},
      {"a forged cookie", {{"cookie", "quibrano_session=00112233445566778899aabbccddeeff"}, {"origin", own}}, {401}},
      {"a forged bearer", {{"authorization", "Bearer 00112233445566778899aabbccddeeff"}}, {401, 429}, "", false, "192.0.2.66"},
      {"the password as basic", {{"authorization", "Basic d2ViOmdlaGVpbQ=="}, {"origin", own}}, {401}},
      {"another site with the session", {{"origin", "http://evil.example"}}, {}, "geheim"},
      {"another site's form with the session", {{"referer", "http://evil.example/f"}}, {}, "geheim"},
      {"the session without an origin", {}, {}, "geheim"},
      {"a viewer", {{"origin", own}}, {}, "nur-lesen", true},
  };
  // Through the gate: whatever the handler makes of an empty body.
  const std::set<int> passes = {101, 200, 204, 400, 404, 409, 500};
  size_t walked = 0;
  for (const WebRoute& row : api_.Routes()) {
    if (row.access == WebAccess::Anyone) continue;
    ++walked;
    // A change, and opening the live feed, is taken from the page alone.
    const bool acts = row.Changes() || !row.handler;
    for (const Column& c : columns) {
      std::set<int> want = passes;
      if (!c.withoutLogin.empty()) want = c.withoutLogin;
      else if (acts && !c.fromThePage) want = {403};
      else if (row.access != WebAccess::Reader && std::string(c.password) == "nur-lesen") want = {403};
      Fields fields = c.fields;
      if (*c.password) fields.emplace_back("cookie", Cookie(c.password));
      const int status = Status(row, fields, c.peer);
      EXPECT_TRUE(want.contains(status)) << row.method << ' ' << row.pattern << " by " << c.who << ": " << status;
    }
  }
  EXPECT_GT(walked, 0u);
  EXPECT_EQ(backend_.calls, std::vector<std::string>{}) << "a refused request changed something";
  EXPECT_TRUE(journal_.Has("(web 192.0.2.7, viewer): view only")) << "a viewer's refused change is journaled";
  // The same rows go through for the page itself.
  for (const WebRoute& row : api_.Routes()) {
    if (row.access == WebAccess::Anyone) continue;
    const int status = Status(row, {{"cookie", Cookie("geheim")}, {"origin", own}});
    EXPECT_TRUE(passes.contains(status)) << row.method << ' ' << row.pattern << " by the page: " << status;
  }
}

// A restore carries the whole setup; every other body stays small.
TEST_F(RouteWalk, BodyLimitsByRow) {
  const std::pair<const char*, size_t> cases[] = {
      {"/api/restore", WebApi::kRestoreLimit},
      {"/api/config/holidays", WebApi::kBodyLimit},
      {"/api/login", WebApi::kBodyLimit},
      {"/api/restore/x", WebApi::kBodyLimit},
  };
  for (const auto& [path, limit] : cases) {
    WebRequest head = Request(std::string(path) == "/api/config/holidays" ? "PUT" : "POST", path, {});
    EXPECT_EQ(api_.BodyLimit(head), limit) << path;
  }
}

// With an empty password every local user can log in: such a page reads,
// and changes nothing until a password is set.
TEST_F(RouteWalk, EmptyPasswordReadsOnly) {
  backend_.password.clear();
  const auto local = [](std::string method, std::string path, Fields fields) {
    WebRequest r = Request(std::move(method), std::move(path), std::move(fields), "127.0.0.1");
    r.peerLoopback = true;
    r.fields.back().second = "localhost:8080";
    return r;
  };
  WebRequest login = local("POST", "/api/login", {});
  login.body = R"({"password": ""})";
  const WebReply in = api_.Handle(login);
  ASSERT_EQ(in.status, 204);
  const std::string cookie = in.headers.at(0).second.substr(0, in.headers.at(0).second.find(';'));
  const Fields page = {{"cookie", cookie}, {"origin", "http://localhost:8080"}};
  for (const WebRoute& row : api_.Routes()) {
    if (row.access != WebAccess::Changer) continue;
    std::string path = row.pattern;
    for (size_t star = path.find('*'); star != std::string::npos; star = path.find('*')) path.replace(star, 1, "2");
    const WebReply reply = api_.Handle(local(row.method, path, page));
    EXPECT_EQ(reply.status, 403) << row.pattern << ": " << reply.body;
    EXPECT_TRUE(reply.body.find("password_not_set") != std::string::npos) << reply.body;
  }
  EXPECT_TRUE(backend_.calls.empty());
  EXPECT_EQ(api_.Handle(local("GET", "/api/session", page)).body, R"({"password_set":false,"role":"operator"})");
  EXPECT_EQ(api_.Handle(local("GET", "/api/state", page)).status, 200);
}

struct LanguageCase {
  const char* header;
  WebLanguage language;
};

TEST(WebLanguageOf, TheBestOfGermanAndEnglishByQuality) {
  const LanguageCase cases[] = {
      {"", WebLanguage::En},
      {"de", WebLanguage::De},
      {"de-DE,de;q=0.9,en;q=0.8", WebLanguage::De},
      {"en-US,en;q=0.9,de;q=0.8", WebLanguage::En},
      {"fr-FR,fr;q=0.9", WebLanguage::En},
      {"fr,de;q=0.5", WebLanguage::De},
      {"en;q=0.4, DE-at;q=0.7", WebLanguage::De},
      {"de;q=0, en;q=0.1", WebLanguage::En},
      {"de;q=0", WebLanguage::En},
      {"den,de;q=0.2,en;q=0.3", WebLanguage::En},
      {"de;q=2", WebLanguage::En},
      {"*", WebLanguage::En},
  };
  for (const LanguageCase& c : cases)
    EXPECT_EQ(LanguageFromHeader(c.header), c.language) << '"' << c.header << '"';
}

// Every code speaks both languages, names the same values in both, and
// the German text is German.
TEST(WebMessages, EveryCodeInBothLanguages) {
  std::set<std::string_view> codes;
  for (const WebMessageText& m : WebMessageCatalogue()) {
    EXPECT_TRUE(codes.insert(m.code).second) << "twice: " << m.code;
    EXPECT_FALSE(m.en.empty() || m.de.empty()) << m.code;
    EXPECT_NE(m.en, m.de) << m.code;
    for (const char* n : {"{1}", "{2}", "{3}"})
      EXPECT_EQ(m.en.find(n) == std::string_view::npos, m.de.find(n) == std::string_view::npos) << m.code << ' ' << n;
  }
  EXPECT_EQ(WebMessage(WebLanguage::De, "no_such_relay", {"7"}), "Relais 7 gibt es nicht; die Relais sind 1 bis 6");
}

// An error in the caller's language, with the same code whatever the
// language: the page asks in the header it sends.
TEST_F(RouteWalk, ErrorsInTheCallersLanguageWithAStableCode) {
  struct Case {
    std::string method, path, body;
    std::string code;
  };
  const Case cases[] = {
      {"POST", "/api/relays/7", R"({"state": "on"})", "no_such_relay"},
      {"PUT", "/api/config/relays/2/programs/1", R"({"start": "25:00:00"})", "bad_time"},
      {"PUT", "/api/config/holidays", R"([{"first": "2026-12-24", "relays": [7]}])", "bad_holiday_relays"},
      {"PUT", "/api/config/relays/1/caption", R"({"caption": )", "not_json"},
      {"DELETE", "/api/state", "", "method_not_allowed"},
      {"POST", "/api/relays/1", R"({"state": "on"})", "view_only"},
  };
  const std::string cookie = Cookie("geheim");
  for (const Case& c : cases) {
    for (const WebLanguage language : {WebLanguage::De, WebLanguage::En}) {
      WebRequest r = Request(c.method, c.path,
                             {{"cookie", c.code == "view_only" ? Cookie("nur-lesen") : cookie},
                              {"origin", "http://relays.local"},
                              {"accept-language", language == WebLanguage::De ? "de-DE,de;q=0.9" : "en-GB"}});
      r.body = c.body;
      const WebReply reply = api_.Handle(r);
      const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).object();
      EXPECT_EQ(o.value("code").toString().toStdString(), c.code) << c.path << ": " << reply.body;
      const std::string message = o.value("error").toString().toStdString();
      const std::string other = WebMessage(language == WebLanguage::De ? WebLanguage::En : WebLanguage::De, c.code);
      EXPECT_FALSE(message.empty());
      EXPECT_NE(message.substr(0, 12), other.substr(0, 12)) << c.path << " is not in the asked language: " << message;
    }
  }
  EXPECT_TRUE(backend_.calls.empty());
}

// What the page asks to know what to show.
TEST_F(RouteWalk, TheSessionSaysItsRole) {
  for (const auto& [password, role] : {std::pair{"geheim", "operator"}, std::pair{"nur-lesen", "viewer"}}) {
    const WebReply reply = api_.Handle(Request("GET", "/api/session", {{"cookie", Cookie(password)}}));
    EXPECT_EQ(reply.body, std::string(R"({"password_set":true,"role":")") + role + "\"}");
  }
  // Wrong viewer passwords lock the address out like any others.
  WebRequest wrong = Request("POST", "/api/login", {});
  wrong.body = R"({"password": "nur-lesen?"})";
  for (int i = 0; i < kFailuresToLockOut; ++i) (void)api_.Handle(wrong);
  wrong.body = R"({"password": "nur-lesen"})";
  EXPECT_EQ(api_.Handle(wrong).status, 429);
}

// Without a viewer secret, a viewer's session is over, and "" logs in nobody.
TEST_F(RouteWalk, NoViewerSecretNoViewer) {
  const std::string viewer = Cookie("nur-lesen");
  backend_.viewerPassword.clear();
  EXPECT_EQ(api_.Handle(Request("GET", "/api/state", {{"cookie", viewer}})).status, 401);
  WebRequest empty = Request("POST", "/api/login", {});
  empty.body = R"({"password": ""})";
  EXPECT_EQ(api_.Handle(empty).status, 401);
}

// A flood of failed logins from many addresses writes at most the fold's
// share of lines a minute, then one line that sums up the rest.
TEST_F(RouteWalk, FailedLoginsFoldedInFloods) {
  FakeClock clock;
  SetClock(&clock);
  for (int i = 0; i < 300; ++i) {
    WebRequest r = Request("POST", "/api/login", {}, "2001:db8:" + std::to_string(i) + "::1");
    r.body = R"({"password": "x"})";
    EXPECT_EQ(api_.Handle(r).status, 401);
  }
  size_t failed = 0;
  for (const std::string& line : journal_.Lines()) failed += line.find("login failed") != std::string::npos;
  EXPECT_EQ(failed, static_cast<size_t>(LineFold::kLinesPerKind));
  clock.Advance(LineFold::kMinuteMs + 1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return journal_.Has("280 more failed logins from 280 addresses"); }, 5000))
      << (journal_.Lines().empty() ? "" : journal_.Lines().back());
  SetClock(nullptr);
}

// Sessions survive a restart of the program: kept hashed in an owner-only
// file of the working folder, ended by logout there too.
TEST(WebSessionsKept, AcrossARestart) {
  QTemporaryDir dir;
  const std::string file = dir.filePath(".quibrano-web-sessions").toStdString();
  FakeBackend backend;
  LoginGuard guard;
  const auto request = [](const std::string& method, const std::string& path, const std::string& cookie) {
    WebRequest r;
    r.method = method;
    r.path = path;
    r.peer = "192.0.2.7";
    r.fields = {{"host", "relays.local"}, {"origin", "http://relays.local"}, {"cookie", cookie}};
    return r;
  };
  const auto logIn = [&](WebApi& api) {
    WebRequest login = request("POST", "/api/login", "");
    login.body = R"({"password": "geheim"})";
    const WebReply reply = api.Handle(login);
    EXPECT_EQ(reply.status, 204);
    return reply.headers.empty() ? std::string() : reply.headers.at(0).second.substr(0, reply.headers.at(0).second.find(';'));
  };
  std::string cookie, ended;
  {
    WebApi api(backend, guard);
    api.Configure({{}, {}, file, "de"});
    cookie = logIn(api);
  }
  {
    WebApi api(backend, guard);
    api.Configure({{}, {}, file, "de"});
    EXPECT_EQ(api.Handle(request("GET", "/api/state", cookie)).status, 200) << "a restart right after the login";
    ended = logIn(api);
    EXPECT_EQ(api.Handle(request("POST", "/api/logout", ended)).status, 204);
  }
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  QFile kept(QString::fromStdString(file));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  const QByteArray text = kept.readAll();
  EXPECT_FALSE(text.contains(QByteArray::fromStdString(cookie.substr(cookie.find('=') + 1))));
  EXPECT_FALSE(text.contains("geheim"));

  WebApi again(backend, guard);
  again.Configure({{}, {}, file, "de"});
  EXPECT_EQ(again.Handle(request("GET", "/api/state", cookie)).status, 200);
  EXPECT_EQ(again.Handle(request("GET", "/api/state", ended)).status, 401) << "logged out before the restart";
  backend.password = "neu";
  EXPECT_EQ(again.Handle(request("GET", "/api/state", cookie)).status, 401) << "tied to the password";
}

}  // namespace
}  // namespace quibrano::testing

// Every route that changes something, walked with every way of not being
// allowed to: nothing changes, and the answer says why.
#include <set>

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

}  // namespace
}  // namespace quibrano::testing

/*
 * Works out who each web request comes from and handles the logins, logouts and refusals that
 * follow from it. Identify reads the bearer token, then the session cookie, then the Origin or
 * Referer header into a WebCaller, which the other handlers take as their caller. Password logins
 * and wrong tokens pass through the shared LoginGuard: Admit first, then Failed or Succeeded.
 * Sessions live in sessions_, and a sessions problem is journaled once each time it changes. A
 * one-second timer starts on the first folded line, journals folded lines and ended lockouts, and
 * stops when nothing is left to follow.
 */
#include "weblogin.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "clock.h"
#include "journal.h"
#include "journaltext.h"
#include "loginguard.h"
#include "webbackend.h"

namespace quibrano {
namespace {

// The clock the remote server's guard reads too: the guard is shared.
int64_t NowMs() { return GetClock().MonotonicMs(); }

// Returns the session cookie's value from a Cookie header, or "" when there is none. Parts split
// at ';' and lose their leading spaces, and the first part whose name equals kSessionCookie
// exactly wins: "a=1; quibrano_session=ab" gives "ab", while "quibrano_sessionX=ab" gives nothing.
// "quibrano_session=" yields "", which callers treat as no cookie.
std::string CookieValue(std::string_view header) {
  const std::string_view name = kSessionCookie;
  while (!header.empty()) {
    const size_t semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > name.size() && part.starts_with(name) && part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return {};
}

// Returns the trimmed first 4096 bytes of file as the token. It returns "" for no file name, a
// file that cannot be opened, or an empty file. An empty name is silent; the other cases are
// journaled. A token under 16 characters is journaled but still used.
std::string ReadToken(const std::string& file, const char* key, const char* who) {
  if (file.empty()) return {};
  QFile f(QString::fromStdString(file));
  std::string token;
  if (f.open(QIODevice::ReadOnly)) token = f.read(4096).trimmed().toStdString();
  if (token.empty())
    JournalProblem(lcWeb(), std::string(key) + " " + file +
                                (f.error() != QFile::NoError ? " cannot be read (" + f.errorString().toStdString() + ")"
                                                             : " is empty") +
                                "; " + who + " cannot log in with a token");
  else if (token.size() < 16)
    JournalProblem(lcWeb(), "the token in " + file + " is short; a long random one is safer");
  return token;
}

constexpr char kFailedLogins[] = "failed logins";
constexpr char kWrongTokens[] = "wrong tokens";
constexpr char kRefusedChanges[] = "changes refused to viewers";

}  // namespace

// The timer is only set up here: Folded starts it and Tidy stops it once there is nothing to
// follow.
WebLogin::WebLogin(WebBackend& backend, LoginGuard& guard) : backend_(backend), guard_(guard) {
  tidy_.setInterval(1000);
  QObject::connect(&tidy_, &QTimer::timeout, [this] { Tidy(); });
}

void WebLogin::Configure(const std::string& tokenFile, const std::string& viewerTokenFile,
                         const std::string& sessionsFile) {
  token_ = ReadToken(tokenFile, "token_file", "scripts");
  viewerToken_ = ReadToken(viewerTokenFile, "viewer_token_file", "dashboards");
  // A viewer token equal to the scripts' token could never give a viewer login, because Identify
  // tries the operator token first, so it is dropped.
  if (!viewerToken_.empty() && SameSecret(viewerToken_, token_)) {
    JournalProblem(lcWeb(), "viewer_token_file holds the scripts' token; it gives no viewer login");
    viewerToken_.clear();
  }
  // An empty sessionsFile keeps sessions in memory only; any problem Keep leaves is journaled at
  // once.
  sessions_.Keep(sessionsFile, NowMs());
  SessionsProblem();
}

WebSecrets WebLogin::Secrets() const { return {backend_.Password(), backend_.ViewerPassword()}; }

WebCaller WebLogin::Identify(const WebRequest& request) {
  WebCaller c;
  c.address = request.peer;
  c.key = AddressKey(request.peer);
  c.language = LanguageOf(request);
  // The "Bearer " prefix is matched case-sensitively. An empty token after it is ignored, so that
  // caller is neither logged in nor marked as sending a wrong token.
  if (const auto auth = request.Field("authorization"); auth && auth->starts_with("Bearer ")) {
    std::string bearer(auth->substr(7));
    while (!bearer.empty() && bearer.front() == ' ') bearer.erase(0, 1);
    if (!bearer.empty()) {
      // The operator token is tried first. A token matching neither only sets wrongToken; Identify
      // itself refuses nothing.
      if (!token_.empty() && SameSecret(bearer, token_)) {
        c.token = c.loggedIn = true;
        c.role = WebRole::Operator;
      } else if (!viewerToken_.empty() && SameSecret(bearer, viewerToken_)) {
        c.token = c.loggedIn = true;
        c.role = WebRole::Viewer;
      } else {
        c.wrongToken = true;
      }
    }
  }
  // A token login wins over any cookie, so the session is looked up only when no token logged the
  // caller in. Use gets the current secrets and time, and the sessions problem is checked whenever
  // a cookie carried a session.
  if (const auto cookie = request.Field("cookie"); cookie && !c.loggedIn) {
    const std::string session = CookieValue(*cookie);
    if (!session.empty()) {
      if (const auto role = sessions_.Use(session, Secrets(), NowMs())) {
        c.loggedIn = true;
        c.role = *role;
        c.session = session;
      }
      SessionsProblem();
    }
  }
  const std::string host(request.Field("host").value_or(""));
  const std::string own = std::string(request.https ? "https://" : "http://") + host;
  if (const auto origin = request.Field("origin")) {
    c.sameOrigin = !host.empty() && *origin == own;
    c.foreignOrigin = !c.sameOrigin;
  } else if (const auto referer = request.Field("referer")) {
    c.sameOrigin = !host.empty() && (*referer == own || referer->starts_with(own + '/'));
    c.foreignOrigin = !c.sameOrigin;
  }
  return c;
}

// fold_.Take decides per kind and address whether this line is journaled now or only counted. The
// timer is started so that Tidy journals the counted lines later.
void WebLogin::Folded(const char* kind, const WebCaller& caller, const std::string& line) {
  if (fold_.Take(kind, caller.key, NowMs())) JournalProblem(lcWeb(), line);
  if (!tidy_.isActive()) tidy_.start();
}

// Every failure counts in loginsFailed, whether its line is journaled or folded.
void WebLogin::Failed(const char* kind, const WebCaller& caller, const std::string& line) {
  ++counters_.loginsFailed;
  Folded(kind, caller, line);
}

WebReply WebLogin::Login(const WebRequest& request, const WebCaller& caller) {
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(request.body));
  // A malformed body is refused before the guard is asked, so it neither uses up an attempt nor
  // counts as a failure.
  if (!doc.isObject() || !doc.object().value("password").isString()) return caller.Error(400, "send_password");
  const int64_t now = NowMs();
  // Admit comes before any comparison, so a locked-out address never has its password checked. A
  // lockout found to have ended here is journaled on the way.
  const LoginAdmission admission = guard_.Admit(caller.key, now);
  if (admission.lockoutEnded) LockoutEnded(*admission.lockoutEnded);
  // Refusals are counted, not journaled one by one: a flood of logins during
  // a lockout would otherwise rotate the journal's history away. The count
  // is journaled when the lockout ends.
  if (!admission.compare) return caller.Error(429, "locked_out");
  const std::string sent = doc.object().value("password").toString().toStdString();
  const WebSecrets secrets = Secrets();
  std::optional<WebRole> role;
  // The remote password is tried first. The viewer secret is tried only when it is set, so an
  // empty viewer secret never matches an empty password.
  if (SameSecret(sent, secrets.password)) role = WebRole::Operator;
  else if (!secrets.viewer.empty() && SameSecret(sent, secrets.viewer)) role = WebRole::Viewer;
  if (!role) {
    Failed(kFailedLogins, caller, caller.address + " login failed");
    // Failed returns the lockout span in ms when this failure starts a lockout, else 0. The
    // failure that trips it answers 429 at once; for example, 60000 journals "locked out for 60
    // s".
    if (const int64_t span = guard_.Failed(caller.key, now)) {
      ++counters_.lockouts;
      JournalProblem(lcWeb(), caller.address + " locked out for " + std::to_string(span / 1000) + " s after " +
                                  std::to_string(kFailuresToLockOut) + " wrong passwords");
      return caller.Error(429, "locked_out");
    }
    return caller.Error(401, "wrong_password");
  }
  guard_.Succeeded(caller.key);
  ++counters_.loginsOk;
  JournalEvent(lcWeb(), caller.address + (*role == WebRole::Viewer ? " login ok, viewer" : " login ok"));
  // The session keeps its role and the secret it was opened with.
  const std::string session = sessions_.Open(*role, *role == WebRole::Viewer ? secrets.viewer : secrets.password, now);
  SessionsProblem();
  WebReply reply = WebReply::Empty(204);
  std::string cookie = std::string(kSessionCookie) + '=' + session + "; Path=/; HttpOnly; SameSite=Strict";
  // Browsers send a Secure cookie back only over HTTPS, so plain HTTP leaves the flag off.
  if (request.https) cookie += "; Secure";
  reply.headers.emplace_back("Set-Cookie", cookie);
  return reply;
}

WebReply WebLogin::Logout(const WebCaller& caller) {
  // Only a session that was actually closed is journaled.
  if (!caller.session.empty() && sessions_.Close(caller.session)) {
    SessionsProblem();
    JournalEvent(lcWeb(), caller.address + " logged out");
  }
  WebReply reply = WebReply::Empty(204);
  // The clearing cookie is sent even without a session, so a stale cookie in the browser is
  // dropped too.
  reply.headers.emplace_back("Set-Cookie", std::string(kSessionCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
  return reply;
}

WebReply WebLogin::RefuseWrongToken(const WebCaller& caller) {
  const int64_t now = NowMs();
  // Uses the same guard and attempt count per address as a password login.
  const LoginAdmission admission = guard_.Admit(caller.key, now);
  if (admission.lockoutEnded) LockoutEnded(*admission.lockoutEnded);
  if (!admission.compare) return caller.Error(429, "locked_out");
  Failed(kWrongTokens, caller, caller.address + " sent a wrong token");
  // The failure that starts a lockout still answers 401 login_first; the requests after it get 429
  // from Admit.
  if (const int64_t span = guard_.Failed(caller.key, now)) {
    ++counters_.lockouts;
    JournalProblem(lcWeb(), caller.address + " locked out for " + std::to_string(span / 1000) + " s after " +
                                std::to_string(kFailuresToLockOut) + " wrong passwords");
  }
  return caller.Error(401, "login_first");
}

void WebLogin::RefusedChange(const WebRequest& request, const WebCaller& caller) {
  // Folded under its own kind, but not counted in loginsFailed.
  Folded(kRefusedChanges, caller, request.method + " " + request.path + " refused (" + caller.Source() + "): view only");
}

bool WebLogin::SessionLive(const std::string& session) {
  // The same check a cookie gets in Identify, with the current secrets and time.
  const bool live = sessions_.Use(session, Secrets(), NowMs()).has_value();
  SessionsProblem();
  return live;
}

// Journals the sessions problem only when it changes. An empty problem is remembered but not
// journaled, so a problem that comes back after clearing is journaled again.
void WebLogin::SessionsProblem() {
  if (sessions_.Problem() == sessionsSaid_) return;
  sessionsSaid_ = sessions_.Problem();
  if (!sessionsSaid_.empty()) JournalProblem(lcWeb(), sessionsSaid_);
}

void WebLogin::LockoutEnded(const LockoutEnd& end) {
  JournalEvent(lcWeb(), "lockout of " + end.address + " ended after " + std::to_string(end.lockoutMs / 1000) + " s; " +
                            std::to_string(end.refused) + " logins refused meanwhile");
}

// Runs each second while the timer is active. It journals the lockouts the guard expires and the
// folded lines that are due. Each folded line names one address, "more than N addresses" when the
// fold stopped following addresses, or a count of addresses.
void WebLogin::Tidy() {
  const int64_t now = NowMs();
  for (const LockoutEnd& end : guard_.Expire(now)) LockoutEnded(end);
  for (const LineFold::Folded& folded : fold_.Due(now)) {
    const std::string from = !folded.address.empty() ? folded.address
                             : folded.moreAddresses
                                 ? "more than " + GroupedNumber(LineFold::kMaxAddresses) + " addresses"
                                 : GroupedNumber(folded.addresses) + " addresses";
    JournalProblem(lcWeb(), FoldedLinesText(folded.kind, folded.lines, from, LineFold::kLinesPerKind,
                                            LineFold::kLinesPerAddress));
  }
  // Stops only when the guard holds no records and the fold follows nothing; the next Folded
  // restarts it.
  if (guard_.Records() == 0 && fold_.Followed() == 0) tidy_.stop();
}

}  // namespace quibrano

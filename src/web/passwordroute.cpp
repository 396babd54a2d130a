/*
 * Handles the request that sets the first web password. SetFirstPasswordRoute checks, in order,
 * the method, that no password exists yet, that the caller is on this machine, and that any Origin
 * matches the page, then parses the JSON body and hands the password to the backend. Each refusal
 * becomes an error reply whose code stays fixed and whose message is German or English by the
 * request's language, built by Refusal.
 */
#include "passwordroute.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <string_view>

#include "webapi.h"
#include "webmessages.h"

namespace quibrano {
namespace {

// An Origin a browser sent must be the page's own: http(s)://<Host>.
bool FromThePage(const WebRequest& request) {
  const std::optional<std::string_view> origin = request.Field("origin");
  // A request without Origin passes this check; the loopback and Host check before it still
  // applies.
  if (!origin) return true;  // no browser sends a POST without one
  const std::string_view host = request.Field("host").value_or("");
  const std::string own = std::string(request.https ? "https://" : "http://") + std::string(host);
  return !host.empty() && *origin == own;
}

// This route's answers in the caller's language; the code stays English.
WebReply Refusal(const WebRequest& request, int status, std::string_view code, std::string_view en, std::string_view de,
                 const std::string& detail = {}) {
  std::string message(LanguageOf(request) == WebLanguage::De ? de : en);
  // Example: a detail "disk full" yields "... cannot be written (disk full)".
  if (!detail.empty()) message += " (" + detail + ")";
  return WebReply::Error(status, code, message);
}

}  // namespace

WebReply SetFirstPasswordRoute(const WebRequest& request, WebBackend& backend, const std::string& source) {
  if (request.method != "POST")
    return Refusal(request, 405, "method", "set the password with POST", "das Passwort wird mit POST gesetzt");
  // Checked right after the method, so this route can never replace a password that already
  // exists.
  if (!backend.Password().empty())
    return Refusal(request, 403, "password_set",
                   "a password is set already; log in with it (it is changed in the window's remote access dialog)",
                   "ein Passwort ist schon gesetzt; bitte damit anmelden (geändert wird es im Fernsteuer-Dialog des Fensters)");
  if (!FromThisMachine(request.peerLoopback, request.Field("host").value_or("")))
    return Refusal(request, 403, "only_this_machine", "the first password can only be set from this machine",
                   "das erste Passwort lässt sich nur auf diesem Rechner setzen");
  if (!FromThePage(request))
    return Refusal(request, 403, "foreign_origin", "a change must come from this page or with the token",
                   "eine Änderung muss von dieser Seite oder mit dem Token kommen");
  QJsonParseError error{};
  const QJsonDocument doc =
      QJsonDocument::fromJson(QByteArray(request.body.data(), static_cast<qsizetype>(request.body.size())), &error);
  // The body must be a JSON object whose password member is a string; a number, null, a missing
  // member or broken JSON all give 400.
  if (error.error != QJsonParseError::NoError || !doc.isObject() || !doc.object().value("password").isString())
    return Refusal(request, 400, "bad_body", "send {\"password\": \"...\"}", "bitte {\"password\": \"...\"} senden");
  // toStdString gives the password as UTF-8 bytes; the backend decides whether it is acceptable
  // and stores it.
  const WebResult result = backend.SetFirstPassword(doc.object().value("password").toString().toStdString(), source);
  if (result.ok) return WebReply::Empty(204);
  // failed separates a storage error, answered 500 with the backend's reason, from a refused
  // password, answered 400.
  if (result.failed)
    return Refusal(request, 500, "not_saved", "the password was not set: relf.ini cannot be written",
                   "das Passwort wurde nicht gesetzt: relf.ini lässt sich nicht schreiben", result.why);
  return Refusal(request, 400, "password_refused",
                 "a password needs at least 8 characters, not only blanks, and no line breaks or other control characters",
                 "ein Passwort braucht mindestens 8 Zeichen, nicht nur Leerzeichen, und keine Zeilenumbrüche oder anderen Steuerzeichen");
}

}  // namespace quibrano

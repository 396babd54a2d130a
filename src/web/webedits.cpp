/*
 * Turns each editing request into one backend command and its answer. A handler first checks the
 * numbers in the path, such as relay, program slot, window or input, which count from 1. It then
 * reads the JSON body and fills the value to save, starting from the stored configuration where
 * there is one. The value goes to the backend together with the caller's source. Done turns the
 * backend's result into an error or into the whole configuration; Relay alone answers with the
 * relay's state.
 */
#include "webedits.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <optional>

#include "modetexts.h"
#include "webjson.h"

namespace quibrano::webedits {
namespace {

// "1" .. "count" (no sign, no leading zero) as 0 .. count-1.
std::optional<int> Number(const std::string& text, int count) {
  // Allows at most two digits and a first digit from 1 to 9, so "0", "07", "-1" and "123" all fail
  // here; "12" with count 8 passes this check but fails the range check below.
  if (text.empty() || text.size() > 2 || text[0] < '1' || text[0] > '9') return std::nullopt;
  int n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  // The first digit already rules out zero, so only the upper bound is checked: "3" with count 4
  // gives index 2.
  if (n > count) return std::nullopt;
  return n - 1;
}

// An error echoes at most 20 bytes of a path part, so a long part is not repeated whole.
std::string Shown(const std::string& text) { return text.substr(0, 20); }

// The body as JSON, or the answer to give instead.
struct Body {
  // Holds whatever fromJson returned; when refusal is set the handler returns it without looking
  // at doc.
  QJsonDocument doc;
  std::optional<WebReply> refusal;
  // On a document that is not an object this yields an empty object, so handlers check isObject
  // first where the shape matters.
  QJsonObject Object() const { return doc.object(); }
};

Body Read(const WebRequest& request, const WebCaller& caller) {
  QJsonParseError error{};
  Body b{QJsonDocument::fromJson(QByteArray::fromStdString(request.body), &error), std::nullopt};
  if (error.error != QJsonParseError::NoError)
    b.refusal = caller.Error(400, "not_json", {error.errorString().toStdString()});
  return b;
}

WebReply Done(WebBackend& backend, const WebCaller& caller, const WebResult& result) {
  // A failed save (failed set) gives 500 not_saved, and any other refusal gives 400 refused; both
  // carry the backend's reason.
  if (!result.ok) return caller.Error(result.failed ? 500 : 400, result.failed ? "not_saved" : "refused", {result.why});
  // Success answers with the whole configuration as it stands after the change, not just the
  // edited part.
  return WebReply::Json(QJsonDocument(ConfigJson(backend.Config())).toJson(QJsonDocument::Compact).toStdString());
}

// The relay a path names, or the answer to give.
std::optional<WebReply> RelayOf(const RouteParams& params, const WebCaller& caller, int& relay) {
  // On success relay holds the index counted from 0 and nothing is returned; otherwise relay is
  // left as it was.
  const auto r = Number(params.at(0), kRelays);
  if (!r) return caller.Error(400, "no_such_relay", {Shown(params.at(0))});
  relay = *r;
  return std::nullopt;
}

}  // namespace

WebReply Relay(WebBackend& backend, const WebRequest& request, const WebCaller& caller, const RouteParams& params) {
  int relay = 0;
  if (auto no = RelayOf(params, caller, relay)) return *no;
  // A body that is not JSON parses to a null document and so gets the send_state answer, with no
  // separate parse error.
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(request.body));
  if (!doc.isObject()) return caller.Error(400, "send_state");
  // A missing or non-string state reads as an empty string and falls through to bad_state; only
  // these three exact lower-case words match.
  const QString state = doc.object().value("state").toString();
  std::optional<RelayCommand> command;
  if (state == "on") command = RelayCommand::On;
  if (state == "off") command = RelayCommand::Off;
  if (state == "toggle") command = RelayCommand::Toggle;
  if (!command) return caller.Error(400, "bad_state");
  const WebResult result = backend.CommandRelay(relay, *command, caller.Source());
  // A command the backend refuses is answered 409 here, not the 400 that Done gives.
  if (!result.ok) return caller.Error(409, "refused", {result.why});
  // Answers with the relay's state as read after the command.
  return WebReply::Json(QJsonDocument(RelayJson(backend.State(), relay)).toJson(QJsonDocument::Compact).toStdString());
}

WebReply Location(WebBackend& backend, const WebRequest& request, const WebCaller& caller, const RouteParams&) {
  const Body body = Read(request, caller);
  if (body.refusal) return *body.refusal;
  std::optional<Place> place;
  if (!body.doc.isObject()) return caller.Error(400, "send_location");
  // ReadLocation gets an empty place to fill and returns a reason when the object is not accepted;
  // that reason becomes a 400 in the caller's language.
  if (auto why = ReadLocation(body.Object(), place)) return WebError(caller.language, 400, why);
  return Done(backend, caller, backend.SetLocation(place, caller.Source()));
}

WebReply Holidays(WebBackend& backend, const WebRequest& request, const WebCaller& caller, const RouteParams&) {
  const Body body = Read(request, caller);
  if (body.refusal) return *body.refusal;
  std::vector<HolidayRange> holidays;
  // Accepts a bare array or an object with a holidays member; for anything else ReadHolidays sees
  // an undefined value.
  const QJsonValue value = body.doc.isArray() ? QJsonValue(body.doc.array()) : body.Object().value("holidays");
  if (auto why = ReadHolidays(value, holidays)) return WebError(caller.language, 400, why);
  return Done(backend, caller, backend.SetHolidays(holidays, caller.Source()));
}

WebReply InputCaption(WebBackend& backend, const WebRequest& request, const WebCaller& caller, const RouteParams& params) {
  // Inputs are 1 and 2 in the path, and their captions come after the relay captions: input "2"
  // becomes caption index kRelays + 1.
  const auto k = Number(params.at(0), 2);
  if (!k) return caller.Error(404, "no_such_input");
  const Body body = Read(request, caller);
  if (body.refusal) return *body.refusal;
  // Only a JSON string counts; a number or null given as caption is refused rather than converted.
  if (!body.doc.isObject() || !body.Object().value("caption").isString()) return caller.Error(400, "send_caption");
  return Done(backend, caller, backend.SetCaption(kRelays + *k, body.Object().value("caption").toString().toStdString(), caller.Source()));
}

WebReply Mode(WebBackend& backend, const WebRequest& request, const WebCaller& caller, const RouteParams& params) {
  int relay = 0;
  if (auto no = RelayOf(params, caller, relay)) return *no;
  const Body body = Read(request, caller);
  if (body.refusal) return *body.refusal;
  if (!body.doc.isObject()) return caller.Error(400, "send_object");
  const auto mode = ModeFromName(body.Object().value("mode").toString());
  if (!mode) {
    std::string names;
    // Builds the accepted names, comma separated in ModeName order, for the error message.
    for (int32_t m = 0; m < kModeCount; ++m) names += (m == 0 ? "" : ", ") + ModeName(m).toStdString();
    return caller.Error(400, "bad_mode", {names});
  }
  return Done(backend, caller, backend.SetMode(relay, *mode, caller.Source()));
}

WebReply RelayCaption(WebBackend& backend, const WebRequest& request, const WebCaller& caller, const RouteParams& params) {
  int relay = 0;
  if (auto no = RelayOf(params, caller, relay)) return *no;
  const Body body = Read(request, caller);
  if (body.refusal) return *body.refusal;
  if (!body.doc.isObject() || !body.Object().value("caption").isString()) return caller.Error(400, "send_caption");
  return Done(backend, caller, backend.SetCaption(relay, body.Object().value("caption").toString().toStdString(), caller.Source()));
}

WebReply Program(WebBackend& backend, const WebRequest& request, const WebCaller& caller, const RouteParams& params) {
  int relay = 0;
  if (auto no = RelayOf(params, caller, relay)) return *no;
  // The second path parameter is the program slot, from 1 to kSlots.
  const auto p = Number(params.at(1), kSlots);
  if (!p) return caller.Error(400, "no_such_program", {Shown(params.at(1))});
  const Body body = Read(request, caller);
  if (body.refusal) return *body.refusal;
  if (!body.doc.isObject()) return caller.Error(400, "send_object");
  // ReadProgram edits a copy of the stored program for this relay and slot; the stored one changes
  // only through SetProgram.
  ProgramValues values = backend.Config().programs[static_cast<size_t>(relay)][static_cast<size_t>(*p)];
  if (auto why = ReadProgram(body.Object(), values)) return WebError(caller.language, 400, why);
  return Done(backend, caller, backend.SetProgram(relay, *p, values, caller.Source()));
}

WebReply SunRule(WebBackend& backend, const WebRequest& request, const WebCaller& caller, const RouteParams& params) {
  int relay = 0;
  if (auto no = RelayOf(params, caller, relay)) return *no;
  const auto p = Number(params.at(1), kSlots);
  if (!p) return caller.Error(400, "no_such_program", {Shown(params.at(1))});
  const Body body = Read(request, caller);
  if (body.refusal) return *body.refusal;
  if (!body.doc.isObject()) return caller.Error(400, "send_object");
  // One copy of the configuration serves both the stored rule and the location check.
  const WebConfig config = backend.Config();
  ProgramSunRule rule = config.rules.programs[static_cast<size_t>(relay)][static_cast<size_t>(*p)];
  if (auto why = ReadSunRule(body.Object(), rule)) return WebError(caller.language, 400, why);
  // A rule that follows the sun is refused while no location is set.
  if (rule.FollowsSun() && !config.location) return caller.Error(400, "sun_needs_location");
  return Done(backend, caller, backend.SetSunRule(relay, *p, rule, caller.Source()));
}

WebReply SecondsTimer(WebBackend& backend, const WebRequest& request, const WebCaller& caller, const RouteParams& params) {
  int relay = 0;
  if (auto no = RelayOf(params, caller, relay)) return *no;
  const Body body = Read(request, caller);
  if (body.refusal) return *body.refusal;
  if (!body.doc.isObject()) return caller.Error(400, "send_object");
  // ReadSecondsTimer edits a copy of this relay's stored timer.
  SecondsTimerRecord values = backend.Config().secondsTimers[static_cast<size_t>(relay)];
  if (auto why = ReadSecondsTimer(body.Object(), values)) return WebError(caller.language, 400, why);
  return Done(backend, caller, backend.SetSecondsTimer(relay, values, caller.Source()));
}

WebReply RandomWindow(WebBackend& backend, const WebRequest& request, const WebCaller& caller, const RouteParams& params) {
  int relay = 0;
  if (auto no = RelayOf(params, caller, relay)) return *no;
  const auto w = Number(params.at(1), kWindows);
  if (!w) return caller.Error(400, "no_such_window", {Shown(params.at(1))});
  const Body body = Read(request, caller);
  if (body.refusal) return *body.refusal;
  if (!body.doc.isObject()) return caller.Error(400, "send_object");
  // The window comes from the second path parameter, 1 to kWindows; ReadWindow edits a copy of the
  // stored window before SetRandomWindow saves it.
  WindowValues values = backend.Config().windows[static_cast<size_t>(relay)][static_cast<size_t>(*w)];
  if (auto why = ReadWindow(body.Object(), values)) return WebError(caller.language, 400, why);
  return Done(backend, caller, backend.SetRandomWindow(relay, *w, values, caller.Source()));
}

}  // namespace quibrano::webedits

/*
 * Looks up each web error's text in a two-language catalogue, fills in its values, wraps it into
 * an error reply, and picks the language from Accept-Language. LanguageFromHeader walks the
 * header's comma-separated items and uses Trim, IsTag and Quality on each to keep the best German
 * or English one. WebMessage scans kCatalogue by code and replaces {1} to {9} with the given
 * values. WebError puts that text into a reply beside the code. WebMessageCatalogue hands out the
 * whole catalogue.
 */
#include "webmessages.h"

#include <array>
#include <cctype>
#include <cstdlib>

namespace quibrano {
namespace {

// One row per code; {1}, {2}, ... stand for the values, which stay as they
// were sent (numbers, field names, a file's own error text).
constexpr std::array kCatalogue = {
    // Who may ask, and how.
    WebMessageText{"not_found", "there is nothing at this address", "unter dieser Adresse gibt es nichts"},
    WebMessageText{"method_not_allowed", "{1} is not taken here; this address takes {2}",
                   "{1} wird hier nicht angenommen; diese Adresse nimmt {2}"},
    WebMessageText{"only_this_machine",
                   "the remote password is empty, so the page answers only http://localhost or http://127.0.0.1 on "
                   "this machine; set a password to reach it otherwise",
                   "das Fernzugriffspasswort ist leer, darum antwortet die Seite nur auf http://localhost oder "
                   "http://127.0.0.1 auf diesem Rechner; setzen Sie ein Passwort, um sie anders zu erreichen"},
    WebMessageText{"foreign_origin", "a change must come from this page or with the token",
                   "eine Änderung muss von dieser Seite kommen oder das Token tragen"},
    WebMessageText{"login_first", "log in first", "bitte zuerst anmelden"},
    WebMessageText{"locked_out", "too many wrong passwords from this address; wait and try again",
                   "zu viele falsche Passwörter von dieser Adresse; bitte warten und erneut versuchen"},
    WebMessageText{"wrong_password", "wrong password", "falsches Passwort"},
    WebMessageText{"view_only", "view only: this login may read everything but change nothing",
                   "nur ansehen: diese Anmeldung darf alles lesen, aber nichts ändern"},
    WebMessageText{"password_not_set",
                   "no password is set, so this page only shows; set a password first (it holds for the remote port "
                   "too)",
                   "es ist kein Passwort gesetzt, darum zeigt diese Seite nur an; setzen Sie zuerst ein Passwort (es "
                   "gilt auch für den Fernzugriff)"},
    WebMessageText{"websocket_only", "this address is a WebSocket; open it as one",
                   "diese Adresse ist ein WebSocket; öffnen Sie sie als solchen"},
    WebMessageText{"no_websocket", "there is no WebSocket at this address", "unter dieser Adresse gibt es keinen WebSocket"},
    WebMessageText{"send_password", "send {\"password\": \"...\"}", "senden Sie {\"password\": \"...\"}"},
    // What was sent.
    WebMessageText{"not_json", "the body is not JSON: {1}", "der Inhalt ist kein JSON: {1}"},
    WebMessageText{"send_object", "send a JSON object", "senden Sie ein JSON-Objekt"},
    WebMessageText{"send_state", "send {\"state\": \"on\" | \"off\" | \"toggle\"}",
                   "senden Sie {\"state\": \"on\" | \"off\" | \"toggle\"}"},
    WebMessageText{"bad_state", "state must be \"on\", \"off\" or \"toggle\"",
                   "state muss \"on\", \"off\" oder \"toggle\" sein"},
    WebMessageText{"no_such_relay", "relay {1} does not exist; the relays are 1 to 6",
                   "Relais {1} gibt es nicht; die Relais sind 1 bis 6"},
    WebMessageText{"no_such_input", "the inputs are /api/config/inputs/1/caption and /api/config/inputs/2/caption",
                   "die Eingänge sind /api/config/inputs/1/caption und /api/config/inputs/2/caption"},
    WebMessageText{"no_such_program", "program {1} does not exist; the programs are 1 to 6",
                   "Programm {1} gibt es nicht; die Programme sind 1 bis 6"},
    WebMessageText{"no_such_window", "random window {1} does not exist; the windows are 1 to 3",
                   "Zufallsfenster {1} gibt es nicht; die Fenster sind 1 bis 3"},
    WebMessageText{"bad_lines", "lines must be a number from 1 to {1}", "lines muss eine Zahl von 1 bis {1} sein"},
    WebMessageText{"bad_days", "days must be a whole number from 1 to {1}", "days muss eine ganze Zahl von 1 bis {1} sein"},
    WebMessageText{"bad_format", "format must be json or csv", "format muss json oder csv sein"},
    WebMessageText{"send_caption", "send {\"caption\": \"...\"}", "senden Sie {\"caption\": \"...\"}"},
    WebMessageText{"bad_mode", "mode must be one of {1}", "mode muss eines von {1} sein"},
    WebMessageText{"bad_day", "day must be one of {1}", "day muss eines von {1} sein"},
    WebMessageText{"bad_date", "date must be a date that exists, as YYYY-MM-DD",
                   "date muss ein Datum sein, das es gibt, als JJJJ-MM-TT"},
    WebMessageText{"bad_time", "{1} must be a time from 00:00:00 to 23:59:59",
                   "{1} muss eine Uhrzeit von 00:00:00 bis 23:59:59 sein"},
    WebMessageText{"bad_clamp", "{1}.{2} must be a time HH:MM:SS or null",
                   "{1}.{2} muss eine Uhrzeit HH:MM:SS oder null sein"},
    WebMessageText{"bad_follow",
                   "{1}.follow must be \"sunrise\" or \"sunset\" with an offset like \"-00:30\" (at most {2}), or null",
                   "{1}.follow muss \"sunrise\" oder \"sunset\" mit einem Versatz wie \"-00:30\" (höchstens {2}) "
                   "oder null sein"},
    WebMessageText{"sun_not_object", "{1} must be an object", "{1} muss ein Objekt sein"},
    WebMessageText{"bad_twilight", "twilight must be official, civil, nautical or astronomical",
                   "twilight muss official, civil, nautical oder astronomical sein"},
    WebMessageText{"sun_needs_location",
                   "sun times need a location: PUT /api/config/location, or [location] in quibrano.conf",
                   "Sonnenzeiten brauchen einen Ort: PUT /api/config/location oder [location] in quibrano.conf"},
    WebMessageText{"bad_repeat", "repeat must be true or false", "repeat muss true oder false sein"},
    WebMessageText{"bad_seconds", "{1} must be a whole number of seconds from 0 to 2147483647",
                   "{1} muss eine ganze Zahl von Sekunden von 0 bis 2147483647 sein"},
    WebMessageText{"bad_max_minutes", "max_minutes must be a whole number from 0 to 2147483647",
                   "max_minutes muss eine ganze Zahl von 0 bis 2147483647 sein"},
    WebMessageText{"unknown_program_field", "unknown field {1}; a program has day, date, start, end",
                   "unbekanntes Feld {1}; ein Programm hat day, date, start, end"},
    WebMessageText{"unknown_timer_field", "unknown field {1}; a seconds timer has repeat, start_after, end_after",
                   "unbekanntes Feld {1}; ein Sekundentimer hat repeat, start_after, end_after"},
    WebMessageText{"unknown_window_field", "unknown field {1}; a random window has start, end, max_minutes",
                   "unbekanntes Feld {1}; ein Zufallsfenster hat start, end, max_minutes"},
    WebMessageText{"unknown_sun_field", "unknown field {1}; a sun rule has start, end, twilight",
                   "unbekanntes Feld {1}; eine Sonnenregel hat start, end, twilight"},
    WebMessageText{"unknown_location_field", "unknown field {1}; a location has latitude and longitude",
                   "unbekanntes Feld {1}; ein Ort hat latitude und longitude"},
    WebMessageText{"holidays_not_list", "holidays must be a list of {first, last, relays}",
                   "holidays muss eine Liste von {first, last, relays} sein"},
    WebMessageText{"too_many_holidays", "at most {1} holiday ranges", "höchstens {1} Ferienzeiträume"},
    WebMessageText{"holiday_not_object", "each holiday must be an object {first, last, relays}",
                   "jeder Ferienzeitraum muss ein Objekt {first, last, relays} sein"},
    WebMessageText{"bad_holiday_dates", "a holiday's first and last must be dates that exist, as YYYY-MM-DD",
                   "first und last eines Ferienzeitraums müssen Daten sein, die es gibt, als JJJJ-MM-TT"},
    WebMessageText{"holiday_backwards", "a holiday's last day comes before its first",
                   "der letzte Tag eines Ferienzeitraums liegt vor seinem ersten"},
    WebMessageText{"bad_holiday_relays", "a holiday's relays must be a list of relay numbers 1 to 6",
                   "die Relais eines Ferienzeitraums müssen eine Liste von Relaisnummern 1 bis 6 sein"},
    WebMessageText{"send_location", "send {\"latitude\": 52.52, \"longitude\": 13.405}, or both null to clear the location",
                   "senden Sie {\"latitude\": 52.52, \"longitude\": 13.405} oder beide null, um den Ort zu löschen"},
    WebMessageText{"location_half_null", "latitude and longitude are both numbers, or both null",
                   "latitude und longitude sind beide Zahlen oder beide null"},
    WebMessageText{"bad_latitude", "latitude must be a number of degrees from -90 to 90 (north positive)",
                   "latitude muss eine Zahl von Grad von -90 bis 90 sein (Norden positiv)"},
    WebMessageText{"bad_longitude", "longitude must be a number of degrees from -180 to 180 (east positive)",
                   "longitude muss eine Zahl von Grad von -180 bis 180 sein (Osten positiv)"},
    // What the program says: its own reason, which names files and values.
    WebMessageText{"refused", "{1}", "nicht übernommen: {1}"},
    WebMessageText{"not_saved", "{1}", "nicht gespeichert: {1}"},
    WebMessageText{"no_backup", "{1}", "keine Sicherung möglich: {1}"},
    WebMessageText{"restore_refused", "{1}", "Wiederherstellung abgelehnt, nichts geändert: {1}"},
    WebMessageText{"restore_failed", "{1}", "Wiederherstellung fehlgeschlagen, nichts geändert: {1}"},
};

// Drops only spaces and tabs, at both ends.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Lowers only text, so prefix must already be lowercase: "DE" matches "de", but a prefix "DE"
// would match nothing.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// "de", "de-AT", "DE_de" (as some send it) but not "den".
bool IsTag(std::string_view tag, std::string_view language) {
  // The character after the language must be '-' or the end, so "en-GB" and "EN" pass while
  // "english" does not.
  return StartsWithNoCase(tag, language) && (tag.size() == language.size() || tag[language.size()] == '-');
}

// A q-value from 0 to 1 in thousandths; -1 for one that is no q-value.
int Quality(std::string_view params) {
  // Walks the ';'-separated parameters for the first q=. Parameters without one count as 1000,
  // full preference.
  while (!params.empty()) {
    const size_t semi = params.find(';');
    const std::string_view p = Trim(params.substr(0, semi));
    // The name q may be either case, and a parameter like "qx=1" is passed over.
    if (p.size() >= 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
      const std::string_view v = p.substr(2);
      // Accepts at most "1.000" or "0.xyz": a leading 0 or 1, then optionally a '.' and up to
      // three decimals.
      if (v.empty() || v.size() > 5 || (v[0] != '0' && v[0] != '1')) return -1;
      // The leading digit gives whole thousandths: "1" is 1000 and "0" is 0.
      int value = (v[0] - '0') * 1000;
      if (v.size() > 1) {
        if (v[1] != '.') return -1;
        int scale = 100;
        // Each decimal weighs a tenth of the one before it. "0.85" gives 0 + 800 + 50 = 850,
        // "0.125" gives 125, and "1." gives 1000.
        for (size_t i = 2; i < v.size(); ++i, scale /= 10) {
          if (v[i] < '0' || v[i] > '9') return -1;
          value += (v[i] - '0') * scale;
        }
      }
      // "1.5" would reach 1500, so it is refused like any other malformed value.
      return value > 1000 ? -1 : value;
    }
    if (semi == std::string_view::npos) break;
    params.remove_prefix(semi + 1);
  }
  return 1000;
}

}  // namespace

WebLanguage LanguageFromHeader(std::string_view header) {
  // best starts at 0, so only items with q above 0 can be chosen. q=0 and malformed values (-1)
  // are skipped, and English stays when nothing qualifies.
  int best = 0;
  WebLanguage chosen = WebLanguage::En;
  while (!header.empty()) {
    // Each item splits into a tag before ';' and its parameters after it.
    const size_t comma = header.find(',');
    const std::string_view item = Trim(header.substr(0, comma));
    const size_t semi = item.find(';');
    const std::string_view tag = Trim(item.substr(0, semi));
    // An item without parameters has full preference, like "de-DE" in "de-DE,de;q=0.9".
    const int q = semi == std::string_view::npos ? 1000 : Quality(item.substr(semi + 1));
    // Strictly greater keeps the first of equal items, so "en,de" gives English. Other tags and
    // "*" are ignored, so "fr,de;q=0.5" gives German.
    if (q > best && (IsTag(tag, "de") || IsTag(tag, "en"))) {
      best = q;
      chosen = IsTag(tag, "de") ? WebLanguage::De : WebLanguage::En;
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return chosen;
}

WebLanguage LanguageOf(const WebRequest& request) {
  const auto header = request.Field("accept-language");
  // No header at all means English.
  return header ? LanguageFromHeader(*header) : WebLanguage::En;
}

std::span<const WebMessageText> WebMessageCatalogue() { return kCatalogue; }

std::string WebMessage(WebLanguage language, std::string_view code, const std::vector<std::string>& args) {
  // A code missing from the catalogue becomes its own text. The scan does not stop, so the last
  // row with a matching code supplies the text.
  std::string_view text = code;
  for (const WebMessageText& m : kCatalogue)
    if (m.code == code) text = language == WebLanguage::De ? m.de : m.en;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a brace, one digit 1 to 9 and a closing brace form a placeholder. JSON in texts such as
    // send_password's {"password": ...} is copied unchanged, and {10} is never a placeholder.
    if (text[i] == '{' && i + 2 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9' && text[i + 2] == '}') {
      // {1} stands for args[0], {2} for args[1], and so on.
      const auto n = static_cast<size_t>(text[i + 1] - '1');
      // A placeholder without a value is dropped. "relay {1} does not exist" with {"7"} gives
      // "relay 7 does not exist"; with no values it gives "relay  does not exist".
      if (n < args.size()) out += args[n];
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

WebReply WebError(WebLanguage language, int status, std::string_view code, const std::vector<std::string>& args) {
  // The message is built in the caller's language first; WebReply::Error then gets both the code
  // and the message.
  return WebReply::Error(status, code, WebMessage(language, code, args));
}

WebReply WebError(WebLanguage language, int status, const WebProblem& problem) {
  // Unpacks a WebProblem's code and values into the overload above; an empty code is not checked
  // here.
  return WebError(language, status, problem.code, problem.args);
}

}  // namespace quibrano

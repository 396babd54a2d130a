// Every error the web gives, in German and English from one catalogue: a
// stable English code for scripts and a message in the caller's language,
// which the request's Accept-Language chooses (the page sends its own
// choice there). English unless German is asked for.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "webexchange.h"

namespace quibrano {

enum class WebLanguage { En, De };

// The language an Accept-Language value asks for: the German or English
// tag with the highest q-value ("de-DE,de;q=0.9,en;q=0.8"); the first one
// listed on a tie; English when it names neither or refuses both (q=0).
WebLanguage LanguageFromHeader(std::string_view acceptLanguage);
WebLanguage LanguageOf(const WebRequest& request);

// Why something was not done: a code of the catalogue and the values its
// texts name ({1}, {2}, ... in the order given). No code: nothing wrong.
struct WebProblem {
  std::string code;
  std::vector<std::string> args;
  explicit operator bool() const { return !code.empty(); }
};

struct WebMessageText {
  std::string_view code;
  std::string_view en;
  std::string_view de;
};
std::span<const WebMessageText> WebMessageCatalogue();

// The message for code in language with its values filled in; a code the
// catalogue lacks gives the code itself.
std::string WebMessage(WebLanguage language, std::string_view code, const std::vector<std::string>& args = {});
// {"error": message, "code": code} with status.
WebReply WebError(WebLanguage language, int status, std::string_view code, const std::vector<std::string>& args = {});
WebReply WebError(WebLanguage language, int status, const WebProblem& problem);

}  // namespace quibrano

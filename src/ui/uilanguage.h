// The language the windows speak: German, the source text, or English from
// the embedded translation. Files, the remote protocol, MQTT and the journal
// never depend on it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quibrano {

enum class UiLanguage { German, English };

// English for "en" and "en_*" locale names (C, POSIX and every other
// language give German, the program's own).
UiLanguage LanguageOfLocale(std::string_view localeName);

// The locale name that decides "system": LC_ALL, LC_MESSAGES, LANG, the
// first one set and not empty.
std::string SystemLocaleName();

// "de", "en" or "system" (any case); nothing for every other value.
std::optional<UiLanguage> ParseUiLanguage(std::string_view setting, std::string_view systemLocale);

// Loads the translation into the running application (none for German) and
// makes the language's locale the one dates are shown in. False when the
// translation cannot be loaded; the program then stays German.
bool ApplyUiLanguage(UiLanguage language);

// What ApplyUiLanguage last set; German before.
UiLanguage CurrentUiLanguage();

}  // namespace quibrano

/*
 * Keeps the process-wide UI language and switches Qt's translation and default locale to match it.
 * ParseUiLanguage turns a setting into a language, asking LanguageOfLocale when the setting is
 * "system", typically with the name SystemLocaleName returns. ApplyUiLanguage then takes the one
 * shared translator out, reloads it only for English, and records the choice that
 * CurrentUiLanguage reads.
 */
#include "uilanguage.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>
#include <cstdlib>

namespace quibrano {
namespace {

UiLanguage& Current() {
  // A function-local static, so the value exists before any call and stays German until
  // ApplyUiLanguage records another.
  static UiLanguage language = UiLanguage::German;
  return language;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Lowers ASCII letters only, independent of the C locale; every other byte, including UTF-8
    // sequences, passes unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// One translator for the program's life; loading again replaces its content.
QTranslator& Translator() {
  // Created on first use with the application as parent; ApplyUiLanguage returns before calling
  // this when no application exists.
  static QTranslator* translator = new QTranslator(QCoreApplication::instance());
  return *translator;
}

}  // namespace

UiLanguage LanguageOfLocale(std::string_view localeName) {
  const std::string name = Lower(localeName);
  // Example: "en_GB.UTF-8" lowers to "en_gb.utf-8", starts with "en" followed by '_', so English;
  // "eng" fails the third-character test and gives German.
  if (name == "en" || (name.size() > 2 && name.compare(0, 2, "en") == 0 &&
                       (name[2] == '_' || name[2] == '-' || name[2] == '.' || name[2] == '@')))
    return UiLanguage::English;
  return UiLanguage::German;
}

std::string SystemLocaleName() {
  // The first variable set and not empty wins, so LC_ALL="" with LANG=en_US gives "en_US".
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

std::optional<UiLanguage> ParseUiLanguage(std::string_view setting, std::string_view systemLocale) {
  const std::string value = Lower(setting);
  if (value == "de") return UiLanguage::German;
  if (value == "en") return UiLanguage::English;
  if (value == "system") return LanguageOfLocale(systemLocale);
  return std::nullopt;
}

bool ApplyUiLanguage(UiLanguage language) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  QTranslator& translator = Translator();
  // Taken out before either branch, so choosing German drops an English translation loaded
  // earlier, and the translator is not reloaded while installed.
  app->removeTranslator(&translator);
  if (language == UiLanguage::German) {
    Current() = UiLanguage::German;
    QLocale::setDefault(QLocale::system());
    return true;
  }
  // On a failed load the translator stays removed and the current language is left as it was.
  if (!translator.load(QStringLiteral(":/i18n/quibrano_en.qm"))) return false;
  app->installTranslator(&translator);
  Current() = UiLanguage::English;
  // An English system locale keeps its own country's date order; any other
  // gets the British one, which the help text's day-month examples match.
  const QLocale system = QLocale::system();
  QLocale::setDefault(system.language() == QLocale::English ? system
                                                             : QLocale(QLocale::English, QLocale::UnitedKingdom));
  return true;
}

UiLanguage CurrentUiLanguage() { return Current(); }

}  // namespace quibrano

// The windows in English: the choice of language, the translated texts, the
// files that must not notice, and screenshots of the English windows.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <map>

#include "helptext.h"
#include "pickervalue.h"
#include "test_tform1fixture.h"
#include "tform2.h"
#include "tform3.h"
#include "uilanguage.h"

namespace quibrano {
namespace {

TEST(UiLanguageChoice, SettingAndLocaleDecide) {
  const struct {
    const char* setting;
    const char* locale;
    std::optional<UiLanguage> expected;
  } cases[] = {
      {"de", "en_GB.UTF-8", UiLanguage::German},
      {"en", "de_DE.UTF-8", UiLanguage::English},
      {"EN", "", UiLanguage::English},
      {"system", "en_US.UTF-8", UiLanguage::English},
      {"system", "en", UiLanguage::English},
      {"system", "en_IE@euro", UiLanguage::English},
      {"system", "de_AT.UTF-8", UiLanguage::German},
      {"system", "C", UiLanguage::German},
      {"system", "", UiLanguage::German},
      // Only the language code counts, not a name that starts with "en".
      {"system", "eng", UiLanguage::German},
      {"english", "en_GB", std::nullopt},
      {"", "en_GB", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseUiLanguage(c.setting, c.locale), c.expected) << c.setting << " / " << c.locale;
  }
}

// Every test leaves the program German, as the other tests expect it.
class EnglishWindowTest : public Form1Test {
 protected:
  void SetUp() override {
    Form1Test::SetUp();
    ASSERT_TRUE(ApplyUiLanguage(UiLanguage::English));
  }
  void TearDown() override {
    Form1Test::TearDown();
    ApplyUiLanguage(UiLanguage::German);
  }
};

void Shoot(QWidget& w, const char* file) {
  QDir().mkpath(QStringLiteral(QUIBRANO_SCREENSHOT_DIR));
  const QString path = QStringLiteral(QUIBRANO_SCREENSHOT_DIR "/") + QLatin1String(file);
  EXPECT_TRUE(w.grab().save(path)) << path.toStdString();
}

// A label or button whose text is wider than the room it was given is cut
// off on the screen.
void ExpectTextsFit(QWidget& top) {
  for (QLabel* l : top.findChildren<QLabel*>()) {
    if (l->text().isEmpty() || !l->isVisibleTo(&top)) continue;
    EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), l->width())
        << l->objectName().toStdString() << " \"" << l->text().toStdString() << "\"";
  }
  for (QPushButton* b : top.findChildren<QPushButton*>()) {
    if (!b->isVisibleTo(&top)) continue;
    EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()) + b->iconSize().width() * !b->icon().isNull(),
              b->width() - 4)
        << b->objectName().toStdString() << " \"" << b->text().toStdString() << "\"";
  }

}

TEST_F(EnglishWindowTest, MainWindowSpeaksEnglishAndEverythingFits) {
  TForm1& f = Form();
  EXPECT_EQ(f.Label12->text(), QStringLiteral("Quibrano relay board"));
  EXPECT_EQ(f.ComboBox6->itemText(10), QStringLiteral("Clock pulse"));
  EXPECT_EQ(f.ComboBox13->itemText(1), QStringLiteral("Sun"));
  EXPECT_EQ(f.ComboBox13->itemText(10), QStringLiteral("Mon-Sun"));
  EXPECT_EQ(f.ComboBox19->itemText(0), QStringLiteral("COM  1"));
  // The day in English words and the British date order (the locale is no
  // English one), as the date pickers show it.
  Snapshot s = Ctl().State();
  s.localDay = static_cast<int64_t>(ValueOfDate(QDate(2024, 5, 15)));
  s.dateLine = "Mittwoch ,  15.05.2024";
  s.timeLine = "14:30:15";
  f.ShowState(s);
  EXPECT_EQ(f.Label10->text(), QStringLiteral("Wednesday ,  15/05/2024"));
  EXPECT_EQ(f.DateTimePicker1->displayFormat(), QStringLiteral("dd/MM/yyyy"));
  f.Panel4->show();
  f.Panel10->hide();
  ExpectTextsFit(f);
  f.Panel4->hide();
  f.Panel10->show();
  f.show();
  Shoot(f, "en_main_window.png");
}

TEST_F(EnglishWindowTest, HelpWindowAndRemoteDialogSpeakEnglish) {
  QWidget owner;
  auto* help = new TForm2(&owner);
  const QString text = help->findChild<QPlainTextEdit*>(QStringLiteral("Memo1"))->toPlainText();
  EXPECT_EQ(help->windowTitle(), QStringLiteral("Quibrano Help"));
  EXPECT_TRUE(text.contains(QStringLiteral("Each relay can be switched in one of eleven modes:")));
  EXPECT_FALSE(text.contains(QStringLiteral("Relais"))) << "a German paragraph left";
  // The same layout as the German text: one paragraph for each.
  const QString german = QString::fromUtf8(HelpText().data(), static_cast<qsizetype>(HelpText().size()));
  EXPECT_EQ(text.count(QLatin1Char('\n')), german.count(QLatin1Char('\n')));
  help->show();
  Shoot(*help, "en_help_window.png");

  auto* dialog = new TForm3(&owner);
  EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("Label2"))->text(), QStringLiteral("Password"));
  dialog->show();
  ExpectTextsFit(*dialog);
  Shoot(*dialog, "en_remote_dialog.png");
}

TEST_F(EnglishWindowTest, MessagesOfTheFileLayerAreTranslatedInTheBoxOnly) {
  TForm1& f = Form();
  f.Button8->click();  // Save is open only while the link is stopped
  const QString chosen = Path(QStringLiteral("fehlt/neu.dat"));
  SetSaveDialog([&](QWidget*) { return chosen; });
  f.Button11->click();
  EXPECT_EQ(errors_, QStringList{QStringLiteral("I/O error 105.")});
}

// What the program writes does not depend on the language the windows
// speak: the same steps through the window give the same bytes.
TEST_F(Form1Test, SavedFilesAreTheSameInBothLanguages) {
  std::map<UiLanguage, std::pair<QByteArray, QByteArray>> written;
  for (const UiLanguage language : {UiLanguage::German, UiLanguage::English}) {
    ASSERT_TRUE(ApplyUiLanguage(language));
    {
      Store s;
      Controller c(s);
      TForm1 f(c);
      f.ShowFailure(c.StartUp());
      f.Button8->click();  // Save is open only while the link is stopped
      Choose(f.ComboBox6, 10);   // the clock pulse, the list's last item
      Choose(f.ComboBox14, 9);   // "Sa-So"
      Choose(f.ComboBox2, 1);    // Timer
      SetSaveDialog([&](QWidget*) { return Path(QStringLiteral("haus.dat")); });
      f.Button11->click();
      EXPECT_TRUE(f.close());
    }
    QFile config(Path(QStringLiteral("haus.dat")));
    QFile settings(Path(QStringLiteral("relf.ini")));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    written[language] = {config.readAll(), settings.readAll()};
    config.remove();
    settings.remove();
  }
  ApplyUiLanguage(UiLanguage::German);
  EXPECT_TRUE(errors_.isEmpty());
  EXPECT_FALSE(written[UiLanguage::German].first.isEmpty());
  EXPECT_EQ(written[UiLanguage::German].first, written[UiLanguage::English].first);
  EXPECT_EQ(written[UiLanguage::German].second, written[UiLanguage::English].second);
}

}  // namespace
}  // namespace quibrano

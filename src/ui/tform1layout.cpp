// The main window's controls, placed pixel for pixel, with their captions,
// item lists, colours and fonts.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <string>

#if __has_include(<langinfo.h>)
#include <langinfo.h>
#endif

#include "clock.h"
#include "pickervalue.h"
#include "controller.h"
#include "tform1.h"
#include "uilanguage.h"
#include "uilook.h"

namespace quibrano {
namespace {

// The lists' texts, translated when a list is built; the editor works on
// the indices, so a translation changes nothing that is stored.
const char* const kModeItems[] = {
    QT_TRANSLATE_NOOP("TForm1", "Toggle"),        QT_TRANSLATE_NOOP("TForm1", "Timer"),
    QT_TRANSLATE_NOOP("TForm1", "IF  K1"),        QT_TRANSLATE_NOOP("TForm1", "IF  K2"),
    QT_TRANSLATE_NOOP("TForm1", "IF  K1 AND K2"), QT_TRANSLATE_NOOP("TForm1", "IF  K1 OR K2"),
    QT_TRANSLATE_NOOP("TForm1", "IF  K1 NOR K2"), QT_TRANSLATE_NOOP("TForm1", "IF  K1 XOR K2"),
    QT_TRANSLATE_NOOP("TForm1", "Sec. - Timer"),  QT_TRANSLATE_NOOP("TForm1", "Random")};
const char* const kClockPulseItem = QT_TRANSLATE_NOOP("TForm1", "Uhr - Steuerung");
const char* const kDayItems[] = {
    QT_TRANSLATE_NOOP("TForm1", "Date"),  QT_TRANSLATE_NOOP("TForm1", "So"),
    QT_TRANSLATE_NOOP("TForm1", "Mo"),    QT_TRANSLATE_NOOP("TForm1", "Di"),
    QT_TRANSLATE_NOOP("TForm1", "Mi"),    QT_TRANSLATE_NOOP("TForm1", "Do"),
    QT_TRANSLATE_NOOP("TForm1", "Fr"),    QT_TRANSLATE_NOOP("TForm1", "Sa"),
    QT_TRANSLATE_NOOP("TForm1", "Mo-Fr"), QT_TRANSLATE_NOOP("TForm1", "Sa-So"),
    QT_TRANSLATE_NOOP("TForm1", "Mo-So")};

// Looks up a marked text in the "TForm1" context, the same context that every QT_TRANSLATE_NOOP
// mark in this file names, so the texts marked in the tables above are the ones found here when a
// list or caption is built.
QString Tr(const char* source) { return QCoreApplication::translate("TForm1", source); }

// Translates each source in array order, so item i of the built list is always sources[i]; N is
// deduced from the array, so adding an entry to a table needs no count changed here.
template <size_t N>
QStringList TrList(const char* const (&sources)[N]) {
  QStringList out;
  for (const char* s : sources) out << Tr(s);
  return out;
}
// Six entries, so list index 0..5 is the program slot the editor selects by index; the window list
// below works the same way with three entries.
const QStringList kProgramItems = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                                   QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6")};
const QStringList kWindowItems = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
const QString kRelayCaptions[kRelays] = {
    QStringLiteral(" REL 1 "), QStringLiteral(" REL 2 "), QStringLiteral(" REL 3 "),
    QStringLiteral(" REL 4 "), QStringLiteral(" REL 5 "), QStringLiteral("REL 6")};

// Rows sit 40 pixels apart inside Panel1, starting just under the headings drawn at y 8.
constexpr int kRowTop[kRelays] = {32, 72, 112, 152, 192, 232};
// Each panel starts a few pixels above its row so that its 30-pixel height covers the row's
// controls: for relay 1 the panel spans y 29..59 and the 25-pixel toggle button spans 32..57.
constexpr int kPanelTop[kRelays] = {29, 68, 107, 148, 187, 227};
constexpr int kListHeight = 21;
constexpr int kPickerWidth = 81;
constexpr int kPickerHeight = 21;

// Which named member each cell of a relay's row is.
struct RowMembers {
  // Each field is a pointer to a TForm1 member, so the building code can write this->*m.field =
  // widget and both the named member and the entry in rows_ point to the same widget.
  QLabel* TForm1::*label;
  QPushButton* TForm1::*toggle;
  QComboBox* TForm1::*mode;
  QComboBox* TForm1::*program;
  QComboBox* TForm1::*day;
  QDateTimeEdit* TForm1::*date;
  QDateTimeEdit* TForm1::*start;
  QDateTimeEdit* TForm1::*end;
  QFrame* TForm1::*secondsPanel;
  QCheckBox* TForm1::*repeat;
  QLineEdit* TForm1::*startAfter;
  QLineEdit* TForm1::*endAfter;
  QFrame* TForm1::*randomPanel;
  QComboBox* TForm1::*window;
  QLineEdit* TForm1::*maxMinutes;
  QDateTimeEdit* TForm1::*windowStart;
  QDateTimeEdit* TForm1::*windowEnd;
};

using F = TForm1;
// Aggregate initialisation: every entry must list its members in the field order of RowMembers.
// Entry r holds relay r+1's names, which match the object names the builders give: for relay 1,
// date, start and end are DateTimePicker1, 7 and 13, and BuildRelayRow names them r+1, r+7 and
// r+13.
const RowMembers kRowMembers[kRelays] = {
    {&F::Label1, &F::Button1, &F::ComboBox1, &F::ComboBox7, &F::ComboBox13, &F::DateTimePicker1,
     &F::DateTimePicker7, &F::DateTimePicker13, &F::Panel4, &F::CheckBox1, &F::Edit1, &F::Edit2,
     &F::Panel10, &F::ComboBox20, &F::Edit13, &F::DateTimePicker19, &F::DateTimePicker20},
    {&F::Label2, &F::Button2, &F::ComboBox2, &F::ComboBox8, &F::ComboBox14, &F::DateTimePicker2,
     &F::DateTimePicker8, &F::DateTimePicker14, &F::Panel5, &F::CheckBox2, &F::Edit3, &F::Edit4,
     &F::Panel11, &F::ComboBox21, &F::Edit14, &F::DateTimePicker21, &F::DateTimePicker22},
    {&F::Label3, &F::Button3, &F::ComboBox3, &F::ComboBox9, &F::ComboBox15, &F::DateTimePicker3,
     &F::DateTimePicker9, &F::DateTimePicker15, &F::Panel6, &F::CheckBox3, &F::Edit5, &F::Edit6,
     &F::Panel12, &F::ComboBox22, &F::Edit15, &F::DateTimePicker23, &F::DateTimePicker24},
    {&F::Label4, &F::Button4, &F::ComboBox4, &F::ComboBox10, &F::ComboBox16, &F::DateTimePicker4,
     &F::DateTimePicker10, &F::DateTimePicker16, &F::Panel7, &F::CheckBox4, &F::Edit7, &F::Edit8,
     &F::Panel13, &F::ComboBox23, &F::Edit16, &F::DateTimePicker25, &F::DateTimePicker26},
    {&F::Label5, &F::Button5, &F::ComboBox5, &F::ComboBox11, &F::ComboBox17, &F::DateTimePicker5,
     &F::DateTimePicker11, &F::DateTimePicker17, &F::Panel8, &F::CheckBox5, &F::Edit9, &F::Edit10,
     &F::Panel14, &F::ComboBox24, &F::Edit17, &F::DateTimePicker27, &F::DateTimePicker28},
    {&F::Label6, &F::Button6, &F::ComboBox6, &F::ComboBox12, &F::ComboBox18, &F::DateTimePicker6,
     &F::DateTimePicker12, &F::DateTimePicker18, &F::Panel9, &F::CheckBox6, &F::Edit11, &F::Edit12,
     &F::Panel15, &F::ComboBox25, &F::Edit18, &F::DateTimePicker29, &F::DateTimePicker30},
};

// Joins a kind and a number into an object name, for example ("Edit", 3) gives "Edit3".
QString Numbered(const char* kind, int n) {
  return QString::fromLatin1(kind) + QString::number(n);
}

// Returns the same pointer it was given, so a widget can be created, named and stored in one
// expression.
template <typename W>
W* Named(W* w, const QString& name) {
  w->setObjectName(name);
  return w;
}

// A width or height of -1 keeps the size that adjustSize takes from the text; any other value
// replaces only that dimension.
QLabel* MakeLabel(QWidget* parent, const QString& name, const QString& text, int x, int y,
                  int width = -1, int height = -1, const QFont& font = QFont()) {
  auto* l = Named(new QLabel(text, parent), name);
  // The font first: the size taken from the text depends on it.
  if (!font.family().isEmpty()) l->setFont(font);
  l->move(x, y);
  l->adjustSize();
  // With width 81 and height 24 the label ends up 81 by 24 whatever its text; with -1 and -1 it
  // keeps the fitted size.
  l->resize(width < 0 ? l->width() : width, height < 0 ? l->height() : height);
  return l;
}

QPushButton* MakeButton(QWidget* parent, const QString& name, const QString& text,
                        QRect geometry) {
  auto* b = Named(new QPushButton(text, parent), name);
  b->setGeometry(geometry);
  // Keeps a focused button from becoming the auto-default one.
  b->setAutoDefault(false);
  return b;
}

QComboBox* MakeList(QWidget* parent, const QString& name, const QStringList& items, int x,
                    int y, int width) {
  auto* c = Named(new QComboBox(parent), name);
  c->addItems(items);
  // Twelve rows hold the longest list without scrolling: relay 2's day list has eleven day items
  // plus one empty item.
  c->setMaxVisibleItems(12);
  c->setGeometry(x, y, width, kListHeight);
  PaintField(c, kAqua);
  return c;
}

QLineEdit* MakeEdit(QWidget* parent, const QString& name, const QString& text, QRect geometry) {
  auto* e = Named(new QLineEdit(text, parent), name);
  e->setGeometry(geometry);
  e->setTextMargins(0, 0, 0, 0);
  PaintField(e, kAqua);
  return e;
}

QFrame* MakePanel(QWidget* parent, const QString& name, QRect geometry, const QColor& colour) {
  auto* p = Named(new QFrame(parent), name);
  p->setGeometry(geometry);
  PaintBackground(p, colour);
  return p;
}

void RaisedBevel(QFrame* p) {
  p->setFrameStyle(QFrame::Panel | QFrame::Raised);
  p->setLineWidth(2);
}

// The picker's form of a strftime date format; empty when it holds a
// conversion the picker cannot show.
QString PickerFormatOf(const char* strftimeFormat) {
  // Plain characters are collected in literal and written inside single quotes, so letters such as
  // d or M in the locale's separators are not read as picker fields.
  QString out;
  QString literal;
  auto flush = [&] {
    if (literal.isEmpty()) return;
    out += QLatin1Char('\'') + literal + QLatin1Char('\'');
    literal.clear();
  };
  // Worked example: "%d.%m.%Y" gives dd, then '.' quoted, then MM, then '.' quoted, then yyyy,
  // that is dd'.'MM'.'yyyy.
  for (const char* c = strftimeFormat; *c != '\0'; ++c) {
    if (*c != '%') {
      literal += QLatin1Char(*c);
      continue;
    }
    flush();
    // Moves to the conversion letter. A '%' at the very end reads the terminating '\0', which
    // falls to the default case, so the loop never steps past the string.
    switch (*++c) {
      case 'd': out += QStringLiteral("dd"); break;
      case 'e': out += QStringLiteral("d"); break;
      case 'm': out += QStringLiteral("MM"); break;
      case 'b': case 'h': out += QStringLiteral("MMM"); break;
      // Four-digit years always: a two-digit year typed into a picker would
      // land in the wrong century.
      case 'y': case 'Y': out += QStringLiteral("yyyy"); break;
      // Any other conversion, including "%%", makes the whole format unusable, and the caller then
      // falls back to the Qt locale's format.
      default: return {};
    }
  }
  flush();
  return out;
}

// The same short date form as the status line shows (the locale's, as
// strftime's %x writes it).
QString ShortDateFormat() {
  // English follows the English locale chosen with the language, four-digit
  // years as ever.
  if (CurrentUiLanguage() == UiLanguage::English) {
    // Widens a two-digit year, for example "M/d/yy" becomes "M/d/yyyy"; a format that already has
    // yyyy is left as it is.
    QString q = QLocale().dateFormat(QLocale::ShortFormat);
    if (!q.contains(QStringLiteral("yyyy"))) q.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    return q;
  }
#if __has_include(<langinfo.h>)
  // D_FMT is the C library locale's %x date format; it is used only when every conversion in it
  // could be mapped.
  const QString f = PickerFormatOf(nl_langinfo(D_FMT));
  if (!f.isEmpty()) return f;
#endif
  // Used when langinfo is unavailable or its format holds an unmapped conversion; the year is
  // widened the same way as in the English branch.
  QString q = QLocale().dateFormat(QLocale::ShortFormat);
  if (!q.contains(QStringLiteral("yyyy"))) q.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
  return q;
}

QDateTimeEdit* MakePicker(QWidget* parent, const QString& name, bool datePicker, int x, int y) {
  auto* d = Named(new QDateTimeEdit(parent), name);
  // UTC pickers apply no time-zone or daylight-saving shift, so a value set from the store reads
  // back unchanged.
  d->setTimeSpec(Qt::UTC);
  // The lowest value stands for "nothing to show" (a selection that names no
  // program or window); the editor shows a blank then.
  d->setMinimumDateTime(QDateTime(QDate(100, 1, 1), QTime(0, 0), Qt::UTC));
  d->setMaximumDateTime(QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC));
  if (datePicker) {
    // Date pickers use the short date form with a calendar popup; time pickers show only a 24-hour
    // time of day.
    d->setDisplayFormat(ShortDateFormat());
    d->setCalendarPopup(true);
  } else {
    d->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  }
  // The starting value is now: the day number gives the date and now.ms over 86,400,000 gives the
  // fraction of the day, for example 43,200,000 ms gives 0.5.
  const LocalTime now = GetClock().Now();
  d->setDateTime(QDateTime(DateOfValue(static_cast<double>(now.day)),
                           TimeOfValue(static_cast<double>(now.ms) / 86'400'000.0), Qt::UTC));
  d->setGeometry(x, y, kPickerWidth, kPickerHeight);
  PaintField(d, kAqua);
  return d;
}

}  // namespace

void TForm1::BuildControls() {
  // The fixed size keeps every pixel position below valid, since no layout moves the controls.
  setFont(SansFont(11));
  setWindowTitle(QCoreApplication::translate("TForm1", "Quibrano V4.1c"));
  setWindowIcon(AppIcon());
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(665, 408);

  BuildTopStrip();

  // Panel1 is the parent of the headings, every relay row, the panels and the lower area.
  Panel1 = MakePanel(this, QStringLiteral("Panel1"), {8, 24, 649, 377}, kMoneyGreen);
  RaisedBevel(Panel1);
  // Each heading sits over its column: Prog at x 248 is where the program lists start, Date, Start
  // and End at 384, 480 and 568 are slightly right of their pickers at 368, 456 and 544.
  const struct {
    QLabel* TForm1::*member;
    const char* name;
    const char* text;
    int x;
  } headings[] = {{&TForm1::Label21, "Label21", QT_TRANSLATE_NOOP("TForm1", "Status"), 32},
                  {&TForm1::Label20, "Label20", QT_TRANSLATE_NOOP("TForm1", "Key"), 97},
                  {&TForm1::Label14, "Label14", QT_TRANSLATE_NOOP("TForm1", "Mode"), 144},
                  {&TForm1::Label15, "Label15", QT_TRANSLATE_NOOP("TForm1", "Prog"), 248},
                  {&TForm1::Label16, "Label16", QT_TRANSLATE_NOOP("TForm1", "Day"), 304},
                  {&TForm1::Label17, "Label17", QT_TRANSLATE_NOOP("TForm1", "Date"), 384},
                  {&TForm1::Label18, "Label18", QT_TRANSLATE_NOOP("TForm1", "Start"), 480},
                  {&TForm1::Label19, "Label19", QT_TRANSLATE_NOOP("TForm1", "End"), 568}};
  for (const auto& h : headings) {
    // Stored through the member pointer, so Label14..Label21 are set without a line for each.
    this->*h.member = MakeLabel(Panel1, QString::fromLatin1(h.name), Tr(h.text),
                                h.x, 8, -1, -1, SansFont(13, true));
  }

  for (int r = 0; r < kRelays; ++r) BuildRelayRow(r);
  // The panels come after every row so that a shown panel lies on top of
  // the program controls it covers.
  for (int r = 0; r < kRelays; ++r) {
    BuildSecondsPanel(r);
    BuildRandomPanel(r);
  }
  // Until the first refresh relay 1's seconds-timer panel is hidden and the
  // other eleven panels are shown.
  Panel4->hide();

  BuildLowerArea();

  // Made after every control, so it is the last child to go.
  auto* compact = new CompactListStyle;
  // Owned by the window and deleted with it, after the controls that use it.
  compact->setParent(this);
  // findChildren searches recursively, so the lists inside the panels and the COM port group box
  // are reached too.
  for (QComboBox* c : findChildren<QComboBox*>()) c->setStyle(compact);
  for (QDateTimeEdit* d : findChildren<QDateTimeEdit*>()) {
    // Only date pickers have a calendar popup, so time pickers keep the default style.
    if (d->calendarPopup()) d->setStyle(compact);
  }
}

void TForm1::BuildTopStrip() {
  Label12 = MakeLabel(this, QStringLiteral("Label12"), QCoreApplication::translate("TForm1", "Quibrano Relaiskarte"), 8, 4,
                      153, 17, SansFont(11, true));
  // Each button starts a few pixels after the previous one ends, for example 200 + 66 = 266 before
  // the next at 270.
  const struct {
    QPushButton* TForm1::*member;
    const char* name;
    const char* text;
    int x;
    int width;
  } buttons[] = {{&TForm1::Button14, "Button14", QT_TRANSLATE_NOOP("TForm1", "Sichern"), 200, 66},
                 {&TForm1::Button15, "Button15", QT_TRANSLATE_NOOP("TForm1", "Einspielen"), 270, 70},
                 {&TForm1::Button13, "Button13", QT_TRANSLATE_NOOP("TForm1", "IP"), 344, 65},
                 {&TForm1::Button12, "Button12", QT_TRANSLATE_NOOP("TForm1", "Load"), 448, 41},
                 {&TForm1::Button11, "Button11", QT_TRANSLATE_NOOP("TForm1", "Save"), 493, 41},
                 {&TForm1::Button9, "Button9", QT_TRANSLATE_NOOP("TForm1", "RESET"), 538, 73},
                 {&TForm1::Button10, "Button10", QT_TRANSLATE_NOOP("TForm1", "Help"), 614, 41}};
  for (const auto& b : buttons) {
    QPushButton* button = MakeButton(this, QString::fromLatin1(b.name), Tr(b.text),
                                     {b.x, 4, b.width, 17});
    button->setFont(SansFont(11, true));
    // The member is set after its font, through the same member-pointer pattern as the headings.
    this->*b.member = button;
  }
}

void TForm1::BuildRelayRow(int r) {
  // Fills the row part of rows_[r]; the panel builders, run after every row, fill the rest of the
  // same entry.
  RelayRow& row = rows_[static_cast<size_t>(r)];
  const RowMembers& m = kRowMembers[r];
  const int top = kRowTop[r];

  row.label = MakeLabel(Panel1, Numbered("Label", r + 1), kRelayCaptions[r], 8, top, 81, 24);
  row.label->setAlignment(Qt::AlignCenter);
  row.label->setFont(MonoFont(20, true));
  PaintBackground(row.label, kRed);

  row.toggle = MakeButton(Panel1, Numbered("Button", r + 1), QCoreApplication::translate("TForm1", "T"), {96, top, 25, 25});
  row.toggle->setFont(SansFont(19, true));

  QStringList modes = TrList(kModeItems);
  // Only relay 6 (r == 5) gets the extra mode item, so its list has eleven items and the others
  // ten.
  if (r == 5) modes << Tr(kClockPulseItem);
  // Mode, program and day lists are named ComboBox r+1, r+7 and r+13, which matches kRowMembers:
  // relay 6 gets ComboBox6, 12 and 18.
  row.mode = MakeList(Panel1, Numbered("ComboBox", r + 1), modes, 128, top, 97);
  row.program = MakeList(Panel1, Numbered("ComboBox", r + 7), kProgramItems, 248, top, 41);
  QStringList days = TrList(kDayItems);
  // Relay 2 (r == 1) gets an empty twelfth day item at index 11.
  if (r == 1) days << QString();
  row.day = MakeList(Panel1, Numbered("ComboBox", r + 13), days, 296, top, 65);
  // Index 10 is the last entry of kDayItems, also for relay 2, whose extra item comes after it.
  row.day->setCurrentIndex(10);  // "Mo-So"

  row.date = MakePicker(Panel1, Numbered("DateTimePicker", r + 1), true, 368, top);
  row.start = MakePicker(Panel1, Numbered("DateTimePicker", r + 7), false, 456, top);
  row.end = MakePicker(Panel1, Numbered("DateTimePicker", r + 13), false, 544, top);

  // Both rows_ and the named members now hold the same widgets; no widget is created twice.
  this->*m.label = row.label;
  this->*m.toggle = row.toggle;
  this->*m.mode = row.mode;
  this->*m.program = row.program;
  this->*m.day = row.day;
  this->*m.date = row.date;
  this->*m.start = row.start;
  this->*m.end = row.end;
}

void TForm1::BuildSecondsPanel(int r) {
  RelayRow& row = rows_[static_cast<size_t>(r)];
  const RowMembers& m = kRowMembers[r];
  // Panels are named Panel4..Panel9; at x 240 and 393 wide the panel spans 240..633, covering the
  // program list through the end picker.
  QFrame* p = MakePanel(Panel1, Numbered("Panel", r + 4), {240, kPanelTop[r], 393, 30}, kMoneyGreen);
  row.secondsPanel = p;

  row.repeat = Named(new QCheckBox(QCoreApplication::translate("TForm1", "Repeat"), p), Numbered("CheckBox", r + 1));
  row.repeat->setGeometry(8, 6, 57, 17);
  const int firstLabel = 22 + 4 * r;  // Label22..Label45, four per panel
  MakeLabel(p, Numbered("Label", firstLabel), QCoreApplication::translate("TForm1", "start after"), 104, 7);
  // Edits take 2r+1 and 2r+2, for example relay 3 (r == 2) gets Edit5 and Edit6, as kRowMembers
  // lists.
  row.startAfter = MakeEdit(p, Numbered("Edit", 2 * r + 1), QStringLiteral("0"), {160, 6, 49, 17});
  MakeLabel(p, Numbered("Label", firstLabel + 1), QCoreApplication::translate("TForm1", "sec"), 211, 7);
  MakeLabel(p, Numbered("Label", firstLabel + 2), QCoreApplication::translate("TForm1", "end after"), 248, 7);
  row.endAfter = MakeEdit(p, Numbered("Edit", 2 * r + 2), QStringLiteral("0"), {296, 6, 49, 17});
  MakeLabel(p, Numbered("Label", firstLabel + 3), QCoreApplication::translate("TForm1", "sec"), 347, 7);

  // The seconds-timer widgets are stored in the named members, matching rows_[r].
  this->*m.secondsPanel = p;
  this->*m.repeat = row.repeat;
  this->*m.startAfter = row.startAfter;
  this->*m.endAfter = row.endAfter;
}

void TForm1::BuildRandomPanel(int r) {
  RelayRow& row = rows_[static_cast<size_t>(r)];
  const RowMembers& m = kRowMembers[r];
  // Relay 1's random panel is a sibling of its seconds-timer panel; the
  // others fill their seconds-timer panel and are seen only with it.
  QFrame* p = r == 0 ? MakePanel(Panel1, QStringLiteral("Panel10"), {240, kPanelTop[0], 393, 30},
                                 kMoneyGreen)
                     : MakePanel(row.secondsPanel, Numbered("Panel", r + 10), {0, 0, 393, 30},
                                 kMoneyGreen);
  // The random window list is named ComboBox20..25; its max-minutes edits are Edit13..18 and start
  // with "10".
  row.randomPanel = p;

  row.window = MakeList(p, Numbered("ComboBox", r + 20), kWindowItems, 8, 5, 41);
  const int firstLabel = 46 + 2 * r;  // Label46..Label57, two per panel
  MakeLabel(p, Numbered("Label", firstLabel), QCoreApplication::translate("TForm1", "max."), 96, 8, -1, -1,
            SansFont(11, true));
  row.maxMinutes = MakeEdit(p, Numbered("Edit", r + 13), QStringLiteral("10"), {128, 5, 38, 21});
  MakeLabel(p, Numbered("Label", firstLabel + 1), QCoreApplication::translate("TForm1", "min"), 168, 8, -1, -1,
            SansFont(11, true));
  // Two pickers per relay: relay 1 gets DateTimePicker19 and 20, relay 6 gets 29 and 30.
  row.windowStart = MakePicker(p, Numbered("DateTimePicker", 2 * r + 19), false, 216, 4);
  row.windowEnd = MakePicker(p, Numbered("DateTimePicker", 2 * r + 20), false, 304, 4);

  // The random window widgets are stored in the named members, matching rows_[r].
  this->*m.randomPanel = p;
  this->*m.window = row.window;
  this->*m.maxMinutes = row.maxMinutes;
  this->*m.windowStart = row.windowStart;
  this->*m.windowEnd = row.windowEnd;
}

void TForm1::BuildLowerArea() {
  // A 3-pixel blue rule at y 264 separates the relay rows, which end by y 257, from the lower
  // area.
  Panel3 = MakePanel(Panel1, QStringLiteral("Panel3"), {16, 264, 617, 3}, kBlue);

  GroupBox1 = Named(new QGroupBox(QCoreApplication::translate("TForm1", "Input Channel"), Panel1), QStringLiteral("GroupBox1"));
  GroupBox1->setGeometry(16, 272, 153, 89);
  GroupBox1->setFont(SansFont(11, true));
  // Until the poll cycle colours them the inputs wear the active title
  // bar's colour, which the highlight colour stands for here.
  const QColor untouched = palette().color(QPalette::Active, QPalette::Highlight);
  // K1 and K2 fill most of the group box width, 121 of 153 pixels.
  Label7 = MakeLabel(GroupBox1, QStringLiteral("Label7"), QStringLiteral("K1"), 16, 25, 121, 24);
  Label8 = MakeLabel(GroupBox1, QStringLiteral("Label8"), QStringLiteral("K2"), 16, 57, 121, 24);
  for (QLabel* l : {Label7, Label8}) {
    l->setAlignment(Qt::AlignCenter);
    l->setFont(SansFont(19, true));
    PaintBackground(l, untouched);
  }

  CheckBox7 = Named(new QCheckBox(QCoreApplication::translate("TForm1", "Remote"), Panel1), QStringLiteral("CheckBox7"));
  CheckBox7->setGeometry(192, 280, 81, 17);
  CheckBox7->setFont(SansFont(13, true));
  PaintBackground(CheckBox7, kYellow);
  // Red text on yellow, drawn with the same paint helpers as the rest of the window.
  PaintText(CheckBox7, kRed);

  // An empty red box right of the Remote check box, 41 by 17 pixels.
  Label58 = MakeLabel(Panel1, QStringLiteral("Label58"), QString(), 272, 280, 41, 17);
  PaintBackground(Label58, kRed);

  GroupBox2 = Named(new QGroupBox(QCoreApplication::translate("TForm1", "COM Port"), Panel1), QStringLiteral("GroupBox2"));
  GroupBox2->setGeometry(336, 280, 137, 81);
  GroupBox2->setFont(SansFont(11, true));
  QStringList ports;
  // Item n-1 is port n, so a list index is the zero-based port number.
  for (int n = 1; n <= 8; ++n) ports << QCoreApplication::translate("TForm1", "COM  %1").arg(n);
  ComboBox19 = MakeList(GroupBox2, QStringLiteral("ComboBox19"), ports, 16, 16, 105);
  ComboBox19->setFont(SansFont(11, true));
  // Which device each port opens on this machine.
  for (int n = 1; n <= 8; ++n) {
    // DeviceOfPort takes that zero-based index; the device name becomes the item's tooltip.
    const std::string device = Controller::DeviceOfPort(n - 1);
    ComboBox19->setItemData(n - 1, QString::fromLocal8Bit(device.c_str()), Qt::ToolTipRole);
  }
  Button7 = MakeButton(GroupBox2, QStringLiteral("Button7"), QCoreApplication::translate("TForm1", "START"), {16, 48, 49, 25});
  Button8 = MakeButton(GroupBox2, QStringLiteral("Button8"), QCoreApplication::translate("TForm1", "STOP"), {72, 48, 49, 25});

  Panel2 = MakePanel(Panel1, QStringLiteral("Panel2"), {488, 280, 145, 81}, kLime);
  RaisedBevel(Panel2);
  // English weekday names are longer ("Wednesday"): the date line gets the
  // width of the lines below it.
  const int dateWidth = CurrentUiLanguage() == UiLanguage::English ? 129 : 105;
  Label10 = MakeLabel(Panel2, QStringLiteral("Label10"), QStringLiteral("-"), 8, 8, dateWidth, -1,
                      SansFont(11, true));
  Label11 = MakeLabel(Panel2, QStringLiteral("Label11"), QStringLiteral("-"), 8, 24, 113, -1,
                      SansFont(11, true));
  Label9 = MakeLabel(Panel2, QStringLiteral("Label9"), QStringLiteral("-"), 8, 40, 129);
  Label13 = MakeLabel(Panel2, QStringLiteral("Label13"), QStringLiteral("-"), 8, 56, 121);
}

}  // namespace quibrano

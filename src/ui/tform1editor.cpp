// The program editor: the relay rows and panels show the controller's
// tables, and every edit goes to the controller as a command with the
// window as its source.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "clock.h"
#include "controller.h"
#include "editorrules.h"
#include "parseinteger.h"
#include "pickervalue.h"
#include "suntimes.h"
#include "tform1.h"

namespace quibrano {
namespace {

size_t At(int i) { return static_cast<size_t>(i); }

// Who the journal names for the window's edits.
const std::string kSource = "window";

// The program slot or random window a relay's editor shows, or -1 when the
// stored selection names none: then nothing is shown for it and no edit
// writes anywhere.
int ShownProgram(const Tables& store, int r) {
  const int32_t p = store.SelectedProgram(r);
  return p >= 0 && p < kSlots ? p : -1;
}
int ShownWindow(const Tables& store, int r) {
  const int32_t w = store.SelectedWindow(r);
  return w >= 0 && w < kWindows ? w : -1;
}

// A stored value that is no item of the list leaves the list unselected.
void ShowIndex(QComboBox* list, int64_t value) {
  const QSignalBlocker quiet(list);
  list->setCurrentIndex(value >= 0 && value < list->count() ? static_cast<int>(value) : -1);
}

void ShowNumber(QLineEdit* edit, const QString& text) {
  const QSignalBlocker quiet(edit);
  if (edit->text() != text) edit->setText(text);
}

QDate TodayDate() { return DateOfValue(static_cast<double>(GetClock().Now().day)); }

bool IsBlank(const QDateTimeEdit* picker) {
  return picker->dateTime() == picker->minimumDateTime();
}

// The blank is the lowest value shown as a blank text. The text is set only
// while a picker is blank: a time picker takes its lowest value for any
// value at midnight, which must show (and take typed digits) like any time.
void ShowBlank(QDateTimeEdit* picker) {
  const QSignalBlocker quiet(picker);
  picker->setSpecialValueText(QStringLiteral(" "));
  picker->setDateTime(picker->minimumDateTime());
}

void ShowValue(QDateTimeEdit* picker, const QDateTime& value) {
  picker->setSpecialValueText(QString());
  picker->setDateTime(value);
}

// A date picker takes the value's date and keeps its own time of day.
void ShowDate(QDateTimeEdit* picker, double value) {
  const QSignalBlocker quiet(picker);
  const QTime own = IsBlank(picker) ? QTime(0, 0) : picker->time();
  ShowValue(picker, QDateTime(DateOfValue(value), own, Qt::UTC));
}

// A time picker takes the value's time of day and keeps its own day.
void ShowTime(QDateTimeEdit* picker, double value) {
  const QSignalBlocker quiet(picker);
  const QDate own = IsBlank(picker) ? TodayDate() : picker->date();
  ShowValue(picker, QDateTime(own, TimeOfValue(value), Qt::UTC));
}

}  // namespace

void TForm1::ConnectEditor(int r) {
  const RelayRow& row = rows_[At(r)];
  connect(row.toggle, &QPushButton::clicked, this, [this, r] { ToggleButtonClick(r); });
  // Lists report the user's choices only; setting them from code is silent.
  connect(row.mode, &QComboBox::activated, this, [this, r] { ModeListChange(r); });
  connect(row.program, &QComboBox::activated, this, [this, r] { ProgramListChange(r); });
  connect(row.day, &QComboBox::activated, this, [this, r] { DayListChange(r); });
  connect(row.window, &QComboBox::activated, this, [this, r] { WindowListChange(r); });
  connect(row.date, &QDateTimeEdit::dateTimeChanged, this, [this, r] { DatePickerChange(r); });
  connect(row.start, &QDateTimeEdit::dateTimeChanged, this, [this, r] { StartPickerChange(r); });
  connect(row.end, &QDateTimeEdit::dateTimeChanged, this, [this, r] { EndPickerChange(r); });
  connect(row.windowStart, &QDateTimeEdit::dateTimeChanged, this, [this, r] { WindowStartChange(r); });
  connect(row.windowEnd, &QDateTimeEdit::dateTimeChanged, this, [this, r] { WindowEndChange(r); });
  connect(row.repeat, &QCheckBox::toggled, this, [this, r] { RepeatClick(r); });
  connect(row.startAfter, &QLineEdit::textChanged, this, [this, r] { StartAfterChange(r); });
  connect(row.endAfter, &QLineEdit::textChanged, this, [this, r] { EndAfterChange(r); });
  connect(row.maxMinutes, &QLineEdit::textChanged, this, [this, r] { MaxMinutesChange(r); });
}

void TForm1::RefreshEditor() {
  for (int r = 0; r < kRelays; ++r) RefreshRow(r);
}

// A time that follows the sun shows today's computed time, read-only, with
// its rule as the tooltip; the stored time stays in the store for the days
// the rule cannot give one.
void TForm1::ShowSunTimes(int r, int p) {
  const RelayRow& row = rows_[At(r)];
  const ProgramSunRule* rule = p >= 0 && store_.Location ? &store_.Rules.programs[At(r)][At(p)] : nullptr;
  const int64_t day = GetClock().Now().day;
  const SunDayTimes today = rule && rule->FollowsSun() ? ComputeSunDay(store_, day) : SunDayTimes{};
  for (const bool start : {true, false}) {
    QDateTimeEdit* picker = start ? row.start : row.end;
    const SunTimeRule* time = rule ? (start ? &rule->start : &rule->end) : nullptr;
    if (!time || !time->follow) {
      picker->setReadOnly(false);
      picker->setToolTip({});
      continue;
    }
    const SunTime& sun = start ? today.start[At(r)][At(p)] : today.end[At(r)][At(p)];
    QString tip = QString::fromStdString(SunOffsetText(*time->follow));
    if (time->notBefore) tip += QString::fromStdString(", not before " + SecondText(*time->notBefore));
    if (time->notAfter) tip += QString::fromStdString(", not after " + SecondText(*time->notAfter));
    if (sun.kind == SunTime::Kind::Instant) {
      // Today's time may fall on the evening before or the morning after.
      const LocalSecond at = LocalSecondOf(sun, day);
      QSignalBlocker blocker(picker);
      ShowTime(picker, at.second / 86400.0);
      tip += QString::fromStdString(" = " + SecondText(at.second));
      tip += at.dayShift > 0   ? QStringLiteral(" ") + QCoreApplication::translate("TForm1", "(nächster Tag)")
             : at.dayShift < 0 ? QStringLiteral(" ") + QCoreApplication::translate("TForm1", "(Vortag)")
                               : QStringLiteral(" today");
    } else {
      tip += QStringLiteral(": no switch today");
    }
    picker->setReadOnly(true);
    picker->setToolTip(tip);
  }
}

void TForm1::RefreshRow(int r) {
  const RelayRow& row = rows_[At(r)];
  // The lists, then the pickers of the shown program.
  ShowIndex(row.mode, store_.Modes(r));
  const int p = ShownProgram(store_, r);
  ShowIndex(row.program, p);
  ShowIndex(row.day, p < 0 ? -1 : store_.ProgramDay(r, p));
  row.day->setEnabled(p >= 0);
  if (p < 0) {
    for (QDateTimeEdit* picker : {row.date, row.start, row.end}) ShowBlank(picker);
  } else {
    ShowDate(row.date, store_.ProgramDate(r, p));
    ShowTime(row.start, store_.ProgramStart(r, p));
    ShowTime(row.end, store_.ProgramEnd(r, p));
  }
  ShowSunTimes(r, p);
  for (QDateTimeEdit* picker : {row.date, row.start, row.end}) picker->setEnabled(p >= 0);

  // The window pickers, start then end.
  const int w = ShownWindow(store_, r);
  if (w < 0) {
    ShowBlank(row.windowStart);
    ShowBlank(row.windowEnd);
  } else {
    ShowTime(row.windowStart, store_.WindowStart[At(r)][At(w)]);
    ShowTime(row.windowEnd, store_.WindowEnd[At(r)][At(w)]);
  }
  row.windowStart->setEnabled(w >= 0);
  row.windowEnd->setEnabled(w >= 0);

  // What is shown and usable, from the lists as shown, so a value that is
  // no item counts as -1.
  const int m = row.mode->currentIndex();
  const int d = row.day->currentIndex();
  const EditorParts parts = EditorPartsFor(r, m, d);
  row.toggle->setEnabled(ToggleAllowed(m));
  for (QWidget* c : {static_cast<QWidget*>(row.program), static_cast<QWidget*>(row.day),
                     static_cast<QWidget*>(row.start), static_cast<QWidget*>(row.end)}) {
    c->setVisible(parts.program);
  }
  row.date->setVisible(parts.date);
  row.secondsPanel->setVisible(parts.secondsPanel);
  row.randomPanel->setVisible(parts.randomPanel);

  // The seconds timer and the random window.
  {
    const QSignalBlocker quiet(row.repeat);
    row.repeat->setChecked(store_.SecondsTimer[At(r)].Repeat == 1);
  }
  ShowNumber(row.startAfter, QString::number(store_.SecondsTimer[At(r)].StartAfter));
  ShowNumber(row.endAfter, QString::number(store_.SecondsTimer[At(r)].EndAfter));
  ShowIndex(row.window, w);
  ShowNumber(row.maxMinutes, w < 0 ? QString() : QString::number(store_.MaxMinutes[At(r)][At(w)]));
  row.maxMinutes->setEnabled(w >= 0);
}

void TForm1::ShowSunTimesOfToday() {
  for (int r = 0; r < kRelays; ++r) ShowSunTimes(r, ShownProgram(store_, r));
}

// --- Controls to the controller ---------------------------------------------------

template <typename F>
void TForm1::EditFromWindow(F command) {
  // The window shows its own edit as the user made it: a text being typed
  // is not rewritten from the number it stands for.
  editing_ = true;
  command();
  editing_ = false;
}

void TForm1::ToggleButtonClick(int r) {
  controller_.CommandRelay(r, RelayCommand::Toggle, {CauseKind::TButton, 0, {}, false});
}

void TForm1::ModeListChange(int r) {
  EditFromWindow([&] { controller_.SetMode(r, rows_[At(r)].mode->currentIndex(), kSource); });
  RefreshEditor();
}

void TForm1::ProgramListChange(int r) {
  EditFromWindow([&] { controller_.SelectProgram(r, rows_[At(r)].program->currentIndex(), kSource); });
  RefreshEditor();
}

// The editor changes one field at a time: the shown program as it is, with
// that field changed, goes to the controller whole.
template <typename F>
void TForm1::EditProgram(int r, F change) {
  const int p = ShownProgram(store_, r);
  ProgramValues values = controller_.Program(r, p);
  change(values);
  EditFromWindow([&] { controller_.SetProgram(r, p, values, kSource); });
}

template <typename F>
void TForm1::EditSecondsTimer(int r, F change) {
  SecondsTimerValues values = controller_.SecondsTimer(r);
  change(values);
  EditFromWindow([&] { controller_.SetSecondsTimer(r, values, kSource); });
}

template <typename F>
void TForm1::EditWindow(int r, F change) {
  const int w = ShownWindow(store_, r);
  WindowValues values = controller_.RandomWindow(r, w);
  change(values);
  EditFromWindow([&] { controller_.SetRandomWindow(r, w, values, kSource); });
}

void TForm1::DayListChange(int r) {
  EditProgram(r, [&](ProgramValues& v) { v.day = rows_[At(r)].day->currentIndex(); });
  RefreshEditor();
}

void TForm1::DatePickerChange(int r) {
  EditProgram(r, [&](ProgramValues& v) { v.date = ValueOfDate(rows_[At(r)].date->date()); });
}

void TForm1::StartPickerChange(int r) {
  const QDateTimeEdit* picker = rows_[At(r)].start;
  const double value = StartIsTimeOfDayOnly(r) ? ValueOfTime(picker->time()) : ValueOfDateTime(picker->dateTime());
  EditProgram(r, [&](ProgramValues& v) { v.start = value; });
}

void TForm1::EndPickerChange(int r) {
  EditProgram(r, [&](ProgramValues& v) { v.end = ValueOfDateTime(rows_[At(r)].end->dateTime()); });
}

void TForm1::RepeatClick(int r) {
  EditSecondsTimer(r, [&](SecondsTimerValues& v) { v.repeat = rows_[At(r)].repeat->isChecked(); });
}

void TForm1::StartAfterChange(int r) {
  EditSecondsTimer(r, [&](SecondsTimerValues& v) { v.startAfter = ParseInteger(rows_[At(r)].startAfter->text().toStdString()); });
}

void TForm1::EndAfterChange(int r) {
  EditSecondsTimer(r, [&](SecondsTimerValues& v) { v.endAfter = ParseInteger(rows_[At(r)].endAfter->text().toStdString()); });
}

void TForm1::WindowListChange(int r) {
  EditFromWindow([&] { controller_.SelectWindow(r, rows_[At(r)].window->currentIndex(), kSource); });
  RefreshEditor();
}

void TForm1::MaxMinutesChange(int r) {
  EditWindow(r, [&](WindowValues& v) { v.maxMinutes = ParseInteger(rows_[At(r)].maxMinutes->text().toStdString()); });
}

void TForm1::WindowStartChange(int r) {
  EditWindow(r, [&](WindowValues& v) { v.start = ValueOfDateTime(rows_[At(r)].windowStart->dateTime()); });
}

void TForm1::WindowEndChange(int r) {
  EditWindow(r, [&](WindowValues& v) { v.end = ValueOfDateTime(rows_[At(r)].windowEnd->dateTime()); });
}

}  // namespace quibrano

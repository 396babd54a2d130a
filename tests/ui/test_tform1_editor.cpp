// The program editor: what each relay's mode shows, and that every control
// writes its one store entry and nothing else.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <vector>

#include "datetime.h"
#include "editlines.h"
#include "pickervalue.h"
#include "sun.h"
#include "suntimes.h"
#include "test_tform1fixture.h"

namespace quibrano {
namespace {

// One parametrised case: a relay index, a mode value that may or may not be an item of that
// relay's mode list, and the day code stored in program 1 so that the date-picker rule can be
// checked against it.
struct ModeCase {
  int relay;  // 0..5
  int mode;   // the value chosen or stored
  int day;    // day code of program 1
};

void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << "relay " << c.relay + 1 << " mode " << c.mode << " day " << c.day;
}

// Builds the cases for every relay. These are every listed mode from Toggle up to the relay's last
// item, then Timer with day codes 3 and 12, then the unlisted values 12 and -1, and then
// ClockPulse on the relays that do not list it. The loop relies on the mode constants being
// consecutive integers.
std::vector<ModeCase> ModeCases() {
  std::vector<ModeCase> v;
  for (int r = 0; r < kRelays; ++r) {
    // Only index 5 (relay 6) runs up to ClockPulse; the other relays stop at Random.
    const int last = r == 5 ? ClockPulse : Random;
    for (int m = Toggle; m <= last; ++m) v.push_back({r, m, 0});
    v.push_back({r, Timer, 3});    // a weekday: no date picker
    v.push_back({r, Timer, 12});   // no day item: no date picker either
    v.push_back({r, 12, 0});       // no mode item at all
    v.push_back({r, -1, 0});
    // On relays 1 to 5 ClockPulse lies past the end of the list, so the test sees it as unlisted
    // and stores it directly.
    if (r < 5) v.push_back({r, ClockPulse, 0});  // only relay 6 lists it
  }
  return v;
}

class ModeVisibilityTest : public Form1Test, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeVisibilityTest, ShowsExactlyTheControlsOfTheMode) {
  const ModeCase c = GetParam();
  TForm1& f = Form();
  const TForm1::RelayRow& row = f.Row(c.relay);
  // A value inside the list's range can be chosen through the widget as a user would. Any other
  // value has no item that could pick it, so it is written straight into the store.
  const bool listed = c.mode >= 0 && c.mode < row.mode->count();
  store.ProgramDay(c.relay, 0) = c.day;
  if (listed) {
    // Through the list, as a user chooses it, starting from another mode.
    store.Modes(c.relay) = c.mode == Timer ? Toggle : Timer;
    f.RefreshEditor();
    Choose(row.mode, c.mode);
  } else {
    store.Modes(c.relay) = c.mode;
    f.RefreshEditor();
  }
  // Both paths must leave c.mode in the store, so the list's -1 for an unlisted value must not be
  // written back.
  EXPECT_EQ(store.Modes(c.relay), c.mode) << "a value that is no item is kept, not written back";
  // m is what the list should show. For example, case {0, 12, 0} gives m == -1, so every
  // mode-specific control below is expected hidden and the toggle button disabled.
  const int m = listed ? c.mode : -1;
  EXPECT_EQ(row.mode->currentIndex(), m);

  const bool timer = m == Timer;
  const bool dayListed = c.day >= 0 && c.day < row.day->count();
  EXPECT_EQ(row.program->isVisibleTo(&f), timer);
  EXPECT_EQ(row.day->isVisibleTo(&f), timer);
  EXPECT_EQ(row.start->isVisibleTo(&f), timer);
  EXPECT_EQ(row.end->isVisibleTo(&f), timer);
  // The date picker shows only in Timer mode when the day code is a listed item equal to 0. Day 3
  // is a weekday and day 12 has no item, so both keep it hidden.
  EXPECT_EQ(row.date->isVisibleTo(&f), timer && dayListed && c.day == 0);
  // Seen: shown and not covered by a shown random panel.
  auto seen = [&](QWidget* w) { return w->isVisibleTo(&f) && !row.randomPanel->isVisibleTo(&f); };
  EXPECT_EQ(seen(row.repeat), m == SecTimer);
  EXPECT_EQ(seen(row.startAfter), m == SecTimer);
  EXPECT_EQ(seen(row.endAfter), m == SecTimer);
  EXPECT_EQ(row.window->isVisibleTo(&f), m == Random);
  EXPECT_EQ(row.windowStart->isVisibleTo(&f), m == Random);
  // The toggle button is enabled in exactly three modes and disabled for every unlisted value.
  EXPECT_EQ(row.toggle->isEnabled(), m == Toggle || m == Timer || m == IfK1XorK2);
  // Relay 1 lays out its seconds and random panels as siblings under Panel1, so each has its own
  // visibility rule.
  if (c.relay == 0) {
    // Relay 1: two sibling panels, each shown on its own.
    EXPECT_EQ(f.Panel4->parentWidget(), f.Panel1);
    EXPECT_EQ(f.Panel10->parentWidget(), f.Panel1);
    EXPECT_EQ(f.Panel4->isVisibleTo(&f), m == SecTimer);
    EXPECT_EQ(f.Panel10->isVisibleTo(&f), m == Random);
  } else {
    // On relays 2 to 6 the random panel is nested inside the seconds panel, so the seconds panel
    // must also be shown in Random mode.
    EXPECT_EQ(row.randomPanel->parentWidget(), row.secondsPanel);
    EXPECT_EQ(row.secondsPanel->isVisibleTo(&f), m == SecTimer || m == Random);
    EXPECT_EQ(row.randomPanel->isVisibleTo(&f), m == Random);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRelayEveryMode, ModeVisibilityTest, ::testing::ValuesIn(ModeCases()));

TEST_F(Form1Test, ChoosingProgramThreeShowsItAndLeavesProgramOneAlone) {
  TForm1& f = Form();
  // Program 1 is given a weekday and program 3 the date code 0, so the shown day text changes
  // visibly when the selection moves.
  const int r = 1;  // relay 2, whose day list has the empty twelfth item
  store.Modes(r) = Timer;
  store.ProgramDay(r, 0) = 2;
  store.ProgramDate(r, 0) = EncodeDate(2024, 1, 2);
  store.ProgramStart(r, 0) = EncodeDateTime({2024, 1, 2}, {6, 0, 0, 0});
  store.ProgramEnd(r, 0) = EncodeTime(7, 0, 0);
  store.ProgramDay(r, 2) = 0;
  store.ProgramDate(r, 2) = EncodeDate(2025, 12, 24);
  store.ProgramStart(r, 2) = EncodeTime(18, 30, 5);
  store.ProgramEnd(r, 2) = EncodeDateTime({2023, 3, 3}, {23, 59, 59, 0});
  f.RefreshEditor();
  // Day code 2 shows the item "Mo"; this confirms program 1 is on display before the switch.
  EXPECT_EQ(f.ComboBox14->currentText(), QStringLiteral("Mo"));
  // The snapshot is compared again after the switch so that any write caused by re-showing program
  // 3 is caught.
  ProgramTables before = ProgramTables::Take(store);

  Choose(f.ComboBox8, 2);
  EXPECT_EQ(store.SelectedProgram(r), 2);
  // Patching row 6 + r, column 0 of the integer table to the new selection makes it the only
  // allowed difference.
  before.ints[6 + r][0] = 2;
  EXPECT_TRUE(ProgramTables::Take(store) == before) << "only the selection may change";
  EXPECT_EQ(f.ComboBox14->currentText(), QStringLiteral("Date"));
  EXPECT_TRUE(f.DateTimePicker2->isVisibleTo(&f));
  EXPECT_EQ(f.DateTimePicker2->date(), QDate(2025, 12, 24));
  // Start and end pickers show only the time of day, even though program 3's end was stored with a
  // date part.
  EXPECT_EQ(f.DateTimePicker8->time(), QTime(18, 30, 5));
  EXPECT_EQ(f.DateTimePicker14->time(), QTime(23, 59, 59));

  // Edits now go to program 3 only.
  Choose(f.ComboBox14, 11);
  // Day 11 is the empty twelfth item. It is written to program 3 only, and because it is not 0 the
  // date picker hides.
  EXPECT_EQ(store.ProgramDay(r, 2), 11);
  EXPECT_EQ(store.ProgramDay(r, 0), 2);
  EXPECT_FALSE(f.DateTimePicker2->isVisibleTo(&f));
}

TEST_F(Form1Test, TypingInMaxChangesTheChosenWindowOnly) {
  TForm1& f = Form();
  const int r = 3;
  store.Modes(r) = Random;
  // Each relay has three random windows. Distinct values per window show which one the controls
  // are reading.
  store.MaxMinutes[r] = {5, 7, 9};
  store.WindowStart[r] = {EncodeTime(1, 0, 0), EncodeTime(2, 0, 0), EncodeTime(3, 0, 0)};
  store.WindowEnd[r] = {EncodeTime(4, 0, 0), EncodeTime(5, 0, 0), EncodeTime(6, 0, 0)};
  f.RefreshEditor();
  EXPECT_EQ(f.Edit16->text(), QStringLiteral("5"));

  // Choosing index 1 must move the max edit and both window pickers to window 2's stored values.
  Choose(f.ComboBox23, 1);
  EXPECT_EQ(store.SelectedWindow(r), 1);
  EXPECT_EQ(f.Edit16->text(), QStringLiteral("7"));
  EXPECT_EQ(f.DateTimePicker25->time(), QTime(2, 0, 0));
  EXPECT_EQ(f.DateTimePicker26->time(), QTime(5, 0, 0));

  f.Edit16->selectAll();
  // Because the text is selected, the first keystroke replaces "7", and the result "25" lands only
  // in index 1 of relay 4's row.
  QTest::keyClicks(f.Edit16, QStringLiteral("25"));
  EXPECT_EQ(store.MaxMinutes[r], (std::array<int32_t, 3>{5, 25, 9}));
  // Every other relay's maximums are expected to stay all zero, so the edit wrote to one row only.
  for (int other = 0; other < kRelays; ++other) {
    if (other != r) {
      EXPECT_EQ(store.MaxMinutes[other], (std::array<int32_t, 3>{0, 0, 0}));
    }
  }
}

TEST_F(Form1Test, EveryKeystrokeInStartAfterStoresItsNumber) {
  TForm1& f = Form();
  store.Modes(4) = SecTimer;
  f.RefreshEditor();
  QLineEdit* edit = f.Edit9;  // relay 5, "start after"
  // The existing text is selected so that the first key replaces it instead of appending.
  edit->selectAll();
  std::vector<int32_t> stored;
  QTest::keyClick(edit, Qt::Key_3);
  stored.push_back(store.SecondsTimer[4].StartAfter);
  QTest::keyClick(edit, Qt::Key_0);
  stored.push_back(store.SecondsTimer[4].StartAfter);
  QTest::keyClick(edit, Qt::Key_Backspace);
  stored.push_back(store.SecondsTimer[4].StartAfter);
  QTest::keyClick(edit, Qt::Key_Backspace);
  stored.push_back(store.SecondsTimer[4].StartAfter);
  // Each keystroke stores at once: "3" then "30", the first backspace back to "3", and the empty
  // text stores 0.
  EXPECT_EQ(stored, (std::vector<int32_t>{3, 30, 3, 0}));
  EXPECT_EQ(edit->text(), QString());

  // Unclean text goes through the one conversion, and stays as typed.
  QTest::keyClicks(f.Edit10, QStringLiteral("x"));  // "0x": hexadecimal, no digits yet
  EXPECT_EQ(store.SecondsTimer[4].EndAfter, 0);
  QTest::keyClicks(f.Edit10, QStringLiteral("1F"));
  EXPECT_EQ(store.SecondsTimer[4].EndAfter, 31);
  // The edit keeps the text exactly as typed; it is not rewritten to the stored number.
  EXPECT_EQ(f.Edit10->text(), QStringLiteral("0x1F"));
  // Editing the end field leaves the start field's stored value at 0.
  EXPECT_EQ(store.SecondsTimer[4].StartAfter, 0);
}

TEST_F(Form1Test, RepeatBoxesStoreOneOrZero) {
  TForm1& f = Form();
  f.CheckBox2->setChecked(true);
  EXPECT_EQ(store.SecondsTimer[1].Repeat, 1);
  f.CheckBox2->setChecked(false);
  EXPECT_EQ(store.SecondsTimer[1].Repeat, 0);
  // Ticking CheckBox4 first means that, after the store is set to 5, the refresh must actively
  // untick it.
  f.CheckBox4->setChecked(true);
  store.SecondsTimer[2].Repeat = 1;
  store.SecondsTimer[3].Repeat = 5;  // from a file: not 1, so not ticked
  f.RefreshEditor();
  EXPECT_TRUE(f.CheckBox3->isChecked());
  EXPECT_FALSE(f.CheckBox4->isChecked());
  // The refresh shows 5 as unticked but does not write 0 back over it.
  EXPECT_EQ(store.SecondsTimer[3].Repeat, 5);
}

// Which picker, and what its change stores.
struct PickerCase {
  const char* name;
  int relay;
  bool timeOnly;  // relay 1's start: the time of day alone
  bool dateOnly;  // the date pickers: whole days
  // Returns a reference to the store slot the picker should write, so the test can both read it
  // and reset it.
  double& (*entry)(Store& store, int r);
};

void PrintTo(const PickerCase& c, std::ostream* os) { *os << c.name; }

class PickerTest : public Form1Test, public ::testing::WithParamInterface<PickerCase> {};

TEST_P(PickerTest, StoresItsValueInTheShownSlot) {
  const PickerCase c = GetParam();
  TForm1& f = Form();
  // Selecting program 5 and window 3, rather than the first ones, catches a picker that writes to
  // the default slot.
  store.SelectedProgram(c.relay) = 4;
  store.SelectedWindow(c.relay) = 2;
  f.RefreshEditor();
  const ProgramTables before = ProgramTables::Take(store);
  auto* picker = f.findChild<QDateTimeEdit*>(QString::fromLatin1(c.name));
  ASSERT_NE(picker, nullptr);
  // The milliseconds are included so that the full date-time and time-only encodings are checked
  // to sub-second precision.
  picker->setDateTime(QDateTime(QDate(2024, 6, 1), QTime(8, 15, 30, 120), Qt::UTC));
  // Time-only pickers store the time of day alone, date pickers store whole days, and the rest
  // store date plus time.
  const double want = c.timeOnly   ? EncodeTime(8, 15, 30, 120)
                      : c.dateOnly ? EncodeDate(2024, 6, 1)
                                   : EncodeDateTime({2024, 6, 1}, {8, 15, 30, 120});
  EXPECT_DOUBLE_EQ(c.entry(store, c.relay), want);
  c.entry(store, c.relay) = 0.0;
  ProgramTables after = ProgramTables::Take(store);
  // With the times and window tables restored, the comparison checks that nothing else changed,
  // such as selections, modes or day codes.
  after.times = before.times;  // the one entry is already checked
  after.windowStart = before.windowStart;
  after.windowEnd = before.windowEnd;
  EXPECT_TRUE(after == before);
}

// The cases cover one picker of each kind across several relays, and the picker name doubles as
// the test name.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, PickerTest,
    ::testing::Values(
        PickerCase{"DateTimePicker1", 0, false, true, [](Store& s, int r) -> double& { return s.ProgramDate(r, 4); }},
        PickerCase{"DateTimePicker7", 0, true, false, [](Store& s, int r) -> double& { return s.ProgramStart(r, 4); }},
        PickerCase{"DateTimePicker8", 1, false, false, [](Store& s, int r) -> double& { return s.ProgramStart(r, 4); }},
        PickerCase{"DateTimePicker13", 0, false, false, [](Store& s, int r) -> double& { return s.ProgramEnd(r, 4); }},
        PickerCase{"DateTimePicker23", 2, false, false, [](Store& s, int r) -> double& { return s.WindowStart[r][2]; }},
        PickerCase{"DateTimePicker30", 5, false, false, [](Store& s, int r) -> double& { return s.WindowEnd[r][2]; }}),
    [](const auto& info) { return std::string(info.param.name); });

// A refresh writes only the part a picker stores. DateTimePicker9 takes 22:10 from the store and
// keeps its own date; DateTimePicker3 takes the stored date and keeps its own time of day.
TEST_F(Form1Test, PickersShowTheStoredPartAndKeepTheirOwn) {
  TForm1& f = Form();
  f.DateTimePicker9->setDateTime(QDateTime(QDate(2030, 2, 3), QTime(1, 2, 3), Qt::UTC));
  f.DateTimePicker3->setDateTime(QDateTime(QDate(2030, 2, 3), QTime(4, 5, 6), Qt::UTC));
  store.ProgramStart(2, 0) = EncodeDateTime({1999, 1, 1}, {22, 10, 0, 0});
  store.ProgramDate(2, 0) = EncodeDate(2001, 9, 11);
  f.RefreshEditor();
  EXPECT_EQ(f.DateTimePicker9->dateTime(), QDateTime(QDate(2030, 2, 3), QTime(22, 10, 0), Qt::UTC));
  EXPECT_EQ(f.DateTimePicker3->dateTime(), QDateTime(QDate(2001, 9, 11), QTime(4, 5, 6), Qt::UTC));
}

// Every field is filled with values the controls cannot show: negative, out of range, fractional
// or huge. Two refreshes must then write none of them back.
TEST_F(Form1Test, RefreshLeavesTheStoreAsItWas) {
  TForm1& f = Form();
  // Values of every kind, including ones the controls cannot show.
  const int32_t modes[kRelays] = {SecTimer, Timer, 12, Random, -3, ClockPulse};
  for (int r = 0; r < kRelays; ++r) {
    store.Modes(r) = modes[r];
    store.SelectedProgram(r) = r;
    store.IntTable[r][3] = 77;  // a spare column
    for (int p = 0; p < kSlots; ++p) {
      // Day codes run -2, 1, 4, 7 and so on, so that some are negative and some have no item.
      store.ProgramDay(r, p) = p * 3 - 2;
      store.ProgramDate(r, p) = 45000.0 + r * 10 + p + (p == 3 ? 0.25 : 0.0);
      store.ProgramStart(r, p) = EncodeTime(r, p, 7, 499) + p * 100.0;
      store.ProgramEnd(r, p) = -EncodeTime(r, p, 8);
    }
    // Relay 1's second field is -10 (0 * 7 - 10), which is what Edit1 shows. Relay 6's third field
    // is 2147483647 - 5, shown by Edit12.
    store.SecondsTimer[r] = {r % 3, r * 7 - 10, 2147483647 - r, -1};
    store.SelectedWindow(r) = r % kWindows;
    store.RandomSel[r][2] = -9;
    store.MaxMinutes[r] = {-1, r, 100000};
    store.WindowStart[r] = {EncodeTime(23, 59, 59, 999), 1e300, -2.5};
    store.WindowEnd[r] = {0.0, 2958465.99, -700000.0};
  }
  const ProgramTables before = ProgramTables::Take(store);
  f.RefreshEditor();
  f.RefreshEditor();
  EXPECT_TRUE(ProgramTables::Take(store) == before);
  EXPECT_EQ(f.Edit1->text(), QStringLiteral("-10"));
  EXPECT_EQ(f.Edit12->text(), QStringLiteral("2147483642"));
  EXPECT_EQ(f.Edit13->text(), QStringLiteral("-1"));
  // Relay 3's stored mode 12 has no item, so its list shows no selection.
  EXPECT_EQ(f.ComboBox3->currentIndex(), -1);
  EXPECT_EQ(f.ComboBox6->currentText(), QStringLiteral("Uhr - Steuerung"));
}

TEST_F(Form1Test, SelectionsThatNameNothingShowNothingAndWriteNowhere) {
  TForm1& f = Form();
  // INT_MIN is written as -2147483647 - 1 because 2147483648 does not fit an int literal. Relay 6
  // alone gets a valid program 5 and window 2.
  const int32_t programs[kRelays] = {-1, 6, 1000, -2147483647 - 1, 2147483647, 5};
  const int32_t windows[kRelays] = {-1, 3, 7, -2147483647 - 1, 2147483647, 2};
  for (int r = 0; r < kRelays; ++r) {
    store.Modes(r) = r % 2 == 0 ? Timer : Random;
    store.SelectedProgram(r) = programs[r];
    store.SelectedWindow(r) = windows[r];
  }
  f.RefreshEditor();
  const ProgramTables before = ProgramTables::Take(store);
  // Relay 6 is left out of the loop because its selections are real and are checked separately
  // below.
  for (int r = 0; r < kRelays - 1; ++r) {
    const TForm1::RelayRow& row = f.Row(r);
    EXPECT_EQ(row.program->currentIndex(), -1);
    EXPECT_EQ(row.day->currentIndex(), -1);
    EXPECT_FALSE(row.day->isEnabled());
    EXPECT_FALSE(row.start->isEnabled());
    EXPECT_EQ(row.window->currentIndex(), -1);
    EXPECT_EQ(row.maxMinutes->text(), QString());
    EXPECT_FALSE(row.maxMinutes->isEnabled());
    // Whatever reaches the controls anyway goes nowhere.
    Choose(row.day, 4);
    row.date->setDateTime(QDateTime(QDate(2024, 1, 1), QTime(1, 1, 1), Qt::UTC));
    row.start->setDateTime(QDateTime(QDate(2024, 1, 1), QTime(2, 2, 2), Qt::UTC));
    row.end->setDateTime(QDateTime(QDate(2024, 1, 1), QTime(3, 3, 3), Qt::UTC));
    row.windowStart->setDateTime(QDateTime(QDate(2024, 1, 1), QTime(4, 4, 4), Qt::UTC));
    row.windowEnd->setDateTime(QDateTime(QDate(2024, 1, 1), QTime(5, 5, 5), Qt::UTC));
    row.maxMinutes->setText(QStringLiteral("42"));
    // A list reporting no item leaves the selection as it was.
    Choose(row.program, -1);
    Choose(row.window, -1);
  }
  EXPECT_TRUE(ProgramTables::Take(store) == before);
  // Relay 6 names a real program and window, and shows them.
  EXPECT_EQ(f.ComboBox12->currentIndex(), 5);
  EXPECT_EQ(f.ComboBox25->currentIndex(), 2);
  EXPECT_TRUE(f.Edit18->isEnabled());

  // Choosing a real program brings the controls back.
  Choose(f.ComboBox7, 3);
  EXPECT_EQ(store.SelectedProgram(0), 3);
  EXPECT_TRUE(f.ComboBox13->isEnabled());
  EXPECT_EQ(f.ComboBox13->currentIndex(), 0);
}

TEST_F(Form1Test, TButtonsToggleTheirRelay) {
  TForm1& f = Form();
  // Button3 flips bit 0x04 and Button6 flips bit 0x20, so the word goes 0x40, 0x44, 0x64, then
  // 0x60 once Button3 clears its bit again.
  store.RelayWord = 0x40;
  f.Button3->click();
  EXPECT_EQ(store.RelayWord, 0x44);
  f.Button6->click();
  EXPECT_EQ(store.RelayWord, 0x64);
  f.Button3->click();
  EXPECT_EQ(store.RelayWord, 0x60);
}

// Every stored time shows, midnight too, and typing into a time picker
// edits it: the picker's blank is kept for "no program or window shown".
struct MidnightCase {
  const char* picker;
  int relay;
  // Unlike PickerCase, the accessor is held in a std::function.
  std::function<double&(Store&, int)> entry;
};

class MidnightTest : public Form1Test, public ::testing::WithParamInterface<MidnightCase> {};

TEST_P(MidnightTest, ShowsAndTakesTypedDigits) {
  const MidnightCase& c = GetParam();
  TForm1& f = Form();
  store.Modes(c.relay) = Timer;
  store.SelectedProgram(c.relay) = 1;
  store.SelectedWindow(c.relay) = 1;
  // A stored 0.0 encodes midnight, which must display as 00:00:00 rather than as the blank
  // reserved for no selection.
  c.entry(store, c.relay) = 0.0;  // 00:00:00
  f.RefreshEditor();
  auto* picker = f.findChild<QDateTimeEdit*>(QString::fromLatin1(c.picker));
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->text(), QStringLiteral("00:00:00"));

  // The form must be shown and the picker focused for key clicks to edit the selected section.
  f.show();
  picker->setFocus();
  picker->setSelectedSection(QDateTimeEdit::HourSection);
  QTest::keyClicks(picker, QStringLiteral("07"));
  EXPECT_EQ(picker->text(), QStringLiteral("07:00:00"));
  // Only the time of day is compared, so any date part kept in the entry does not matter.
  EXPECT_EQ(TimeOfValue(c.entry(store, c.relay)), QTime(7, 0));
}

// These five time pickers cover program starts, a program end and both window ends, including
// relay 1's time-only start.
INSTANTIATE_TEST_SUITE_P(
    TimePickers, MidnightTest,
    ::testing::Values(
        MidnightCase{"DateTimePicker7", 0, [](Store& s, int r) -> double& { return s.ProgramStart(r, 1); }},
        MidnightCase{"DateTimePicker10", 3, [](Store& s, int r) -> double& { return s.ProgramStart(r, 1); }},
        MidnightCase{"DateTimePicker14", 1, [](Store& s, int r) -> double& { return s.ProgramEnd(r, 1); }},
        MidnightCase{"DateTimePicker21", 1, [](Store& s, int r) -> double& { return s.WindowStart[r][1]; }},
        MidnightCase{"DateTimePicker30", 5, [](Store& s, int r) -> double& { return s.WindowEnd[r][1]; }}),
    [](const auto& info) { return std::string(info.param.picker); });

}  // namespace
}  // namespace quibrano

namespace quibrano {
namespace {

TEST_F(Form1Test, ASunFollowingTimeShowsTodaysTimeReadOnlyWithItsRule) {
  const int64_t day = DaysFromCivil({2027, 1, 15});
  // The clock is set to 10:00 on the chosen day (10 * 3600 * 1000 ms), so the sun time computed is
  // that day's.
  clock_.Set({day, 10 * 3600 * 1000});
  TForm1& f = Form();
  store.Location = Place{52.52, 13.41};
  store.Modes(1) = Timer;
  store.SelectedProgram(1) = 0;
  store.ProgramDay(1, 0) = 10;
  store.ProgramStart(1, 0) = EncodeTime(12, 0, 0);
  store.ProgramEnd(1, 0) = EncodeTime(23, 0, 0);
  // The start follows an offset of -1800 s, which the checks below compare with sunset, so it
  // should show 30 minutes before sunset.
  store.Rules.programs[1][0].start.follow = SunOffset{true, -1800};
  f.RefreshEditor();
  const TForm1::RelayRow& row = f.Row(1);
  const int32_t second =
      *SunEventLocalSecond(*store.Location, day, SunEvent::Sunset, Twilight::Official) - 1800;
  // A sun-following picker is read-only and shows the computed time, not the stored 12:00.
  EXPECT_TRUE(row.start->isReadOnly());
  EXPECT_EQ(row.start->time(), QTime(second / 3600, second / 60 % 60, second % 60));
  EXPECT_EQ(row.start->toolTip().toStdString(), "sunset -00:30 = " + SecondText(second) + " today");
  EXPECT_FALSE(row.end->isReadOnly());
  EXPECT_EQ(row.end->time(), QTime(23, 0, 0));
  EXPECT_DOUBLE_EQ(store.ProgramStart(1, 0), EncodeTime(12, 0, 0)) << "the stored time stays";

  // Eight hours after the winter sunset is the next morning, and says so.
  store.Rules.programs[1][0].end.follow = SunOffset{true, 8 * 3600};
  f.RefreshEditor();
  // Adding 1800 back gives the raw sunset, plus 8 h and minus a day. For example, a sunset at
  // 59400 s gives 59400 + 28800 - 86400 = 1800, which is 00:30.
  const int32_t next = second + 1800 + 8 * 3600 - 86400;
  EXPECT_EQ(row.end->time(), QTime(next / 3600, next / 60 % 60, next % 60));
  EXPECT_EQ(row.end->toolTip().toStdString(), "sunset +08:00 = " + SecondText(next) + " (nächster Tag)");

  // Once the rule is gone the picker is the stored time's again.
  store.Rules = SunRules{};
  f.RefreshEditor();
  EXPECT_FALSE(row.start->isReadOnly());
  EXPECT_TRUE(row.start->toolTip().isEmpty());
  EXPECT_EQ(row.start->time(), QTime(12, 0, 0));
}

}  // namespace
}  // namespace quibrano

// --- Edits go through the controller ------------------------------------------------

namespace quibrano {
namespace {

TEST_F(Form1Test, AProgramStartEditedInTheWindowIsJournaledOnceAndTold) {
  TForm1& f = Form();
  store.Modes(1) = Timer;
  store.SelectedProgram(1) = 2;
  store.ProgramDay(1, 2) = 8;
  f.RefreshEditor();
  std::vector<std::string> sources;
  // Each configChanged emission records its source string, so the number of change notices can be
  // counted.
  QObject::connect(&Ctl(), &Controller::configChanged, &f, [&](const std::string& source) { sources.push_back(source); });
  EditLines journal;

  // Setting the picker goes through the controller. The store keeps only this time of day for
  // program 3, and a single journal line tagged "window" is added.
  f.Row(1).start->setTime(QTime(7, 15, 0));
  EXPECT_EQ(SecondOfDay(store.ProgramStart(1, 2)), 7 * 3600 + 15 * 60);
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{"relay 2 timer program 3 start 07:15:00 (window)"}));
  EXPECT_EQ(sources, (std::vector<std::string>{"window"}));

  // The same value again is no edit.
  f.Row(1).start->setTime(QTime(7, 15, 0));
  Choose(f.Row(1).mode, Timer);
  EXPECT_EQ(journal.lines().size(), 1u);

  Choose(f.Row(1).mode, Random);
  EXPECT_EQ(journal.lines().back(), "relay 2 mode Random (window)");
}

TEST_F(Form1Test, AnEditFromElsewhereShowsInTheEditor) {
  TForm1& f = Form();
  EditLines journal;
  // Conversion takes the leading digits, so "12abc" stores 12 while the field keeps its text.
  f.Row(2).startAfter->setText(QStringLiteral("12abc"));
  EXPECT_EQ(f.Row(2).startAfter->text(), QStringLiteral("12abc")) << "what is typed stays as typed";
  EXPECT_EQ(store.SecondsTimer[2].StartAfter, 12);

  // A controller edit from another source updates the editor directly: the mode list and the
  // random panel follow without an explicit refresh.
  EXPECT_TRUE(Ctl().SetMode(2, Random, "web 192.0.2.7"));
  EXPECT_EQ(f.Row(2).mode->currentIndex(), Random);
  EXPECT_TRUE(f.Row(2).randomPanel->isVisibleTo(&f));
  // The window's current values are read, one field is changed, and the whole set is written back.
  WindowValues window = Ctl().RandomWindow(2, 0);
  window.maxMinutes = 45;
  EXPECT_TRUE(Ctl().SetRandomWindow(2, 0, window, "web 192.0.2.7"));
  EXPECT_EQ(f.Row(2).maxMinutes->text(), QStringLiteral("45"));
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{"relay 3 seconds timer start after 12 s (window)",
                                                       "relay 3 mode Random (web 192.0.2.7)",
                                                       "relay 3 random window 1 at most 45 min (web 192.0.2.7)"}));
  // What no list offers is refused and changes nothing.
  EXPECT_FALSE(Ctl().SetMode(2, ClockPulse, "web 192.0.2.7"));
  EXPECT_FALSE(Ctl().SetProgram(2, 6, ProgramValues{1, 0, 0, 0}, "web 192.0.2.7"));
  EXPECT_FALSE(Ctl().SetCaption(0, "zwei\r\nZeilen", "web 192.0.2.7"));
  EXPECT_EQ(store.Modes(2), Random);
  EXPECT_EQ(journal.lines().size(), 3u);
}

// The page edits a program whole; which program the window shows stays
// the window's own choice, and the edit is one line and one change.
TEST_F(Form1Test, AProgramEditedFromThePageLeavesTheWindowsSelection) {
  TForm1& f = Form();
  store.Modes(1) = Timer;
  store.SelectedProgram(1) = 0;
  store.ProgramDay(1, 0) = 10;
  store.ProgramStart(1, 0) = EncodeTime(6, 0, 0);
  store.ProgramDay(1, 2) = 10;
  store.ProgramStart(1, 2) = EncodeTime(20, 0, 0);
  store.ProgramEnd(1, 2) = EncodeTime(23, 0, 0);
  f.RefreshEditor();
  std::vector<std::string> sources;
  QObject::connect(&Ctl(), &Controller::configChanged, &f, [&](const std::string& source) { sources.push_back(source); });
  EditLines journal;

  // Reusing the stored date means only the day, start and end differ in the edit.
  const double date = store.ProgramDate(1, 2);
  // The values are day, date, start and end. Day 8 is journaled as Mo-Fr and the old day 10 as
  // Mo-So.
  ASSERT_TRUE(Ctl().SetProgram(1, 2, ProgramValues{8, date, EncodeTime(7, 0, 0), EncodeTime(22, 0, 0)}, "web 192.0.2.7"));
  EXPECT_EQ(store.SelectedProgram(1), 0);
  EXPECT_EQ(f.Row(1).program->currentIndex(), 0);
  // Program 1 is still shown, so the picker keeps 06:00 although program 3 changed.
  EXPECT_EQ(f.Row(1).start->time(), QTime(6, 0, 0)) << "the window still shows program 1";
  EXPECT_EQ(store.ProgramDay(1, 2), 8);
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{"relay 2 timer program 3: Mo-Fr 07:00:00-22:00:00, was Mo-So "
                                                       "20:00:00-23:00:00 (web 192.0.2.7)"}));
  EXPECT_EQ(sources, (std::vector<std::string>{"web 192.0.2.7"}));
}

TEST_F(Form1Test, ASunFollowingTimeShowsTheNewDaysTimeWhenTheDayBegins) {
  const int64_t day = DaysFromCivil({2027, 1, 15});
  // 86,399,000 ms is 23:59:59, one second before the day ends.
  clock_.Set({day, 86'399'000});
  TForm1& f = Form();
  store.Location = Place{52.52, 13.41};
  store.Modes(1) = Timer;
  store.SelectedProgram(1) = 0;
  store.ProgramDay(1, 0) = 10;
  EXPECT_TRUE(Ctl().SetSunRule(1, 0, ProgramSunRule{{SunOffset{true, 0}, {}, {}}, {}, Twilight::Official}, "web 192.0.2.7"));
  // Timer2Timer recomputes sun-following times for the current clock, so the picker shows today's
  // sunset.
  Ctl().Timer2Timer();
  auto sunset = [&](int64_t d) {
    const int32_t s = *SunEventLocalSecond(*store.Location, d, SunEvent::Sunset, Twilight::Official);
    return QTime(s / 3600, s / 60 % 60, s % 60);
  };
  EXPECT_EQ(f.Row(1).start->time(), sunset(day));
  // Adding 2000 ms reaches 00:00:01 of the next day, and the next tick must switch to that day's
  // sunset.
  clock_.Advance(2'000);  // the next day's first second
  Ctl().Timer2Timer();
  // Checking that the two sunsets differ makes the final expectation able to fail.
  EXPECT_NE(sunset(day + 1), sunset(day));
  EXPECT_EQ(f.Row(1).start->time(), sunset(day + 1));
}

}  // namespace
}  // namespace quibrano

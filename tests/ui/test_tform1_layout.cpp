// The main window as laid out: every named control where it belongs, with
// its caption or items, colours and fonts; and screenshots for people.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <vector>

#include "controller.h"
#include "controllerparts.h"
#include "serialport.h"
#include "test_tform1fixture.h"

namespace quibrano {
namespace {

// One expected control: the objectName of its direct parent widget, its position inside that
// parent, and optionally its size and text. A -1 in width or height skips that check, and a
// nullptr text skips the text check.
struct Placement {
  const char* name;
  const char* parent;
  int x, y, width, height;  // -1: not fixed by the layout
  const char* text;         // caption or text; nullptr: none to check
};

// Lets googletest print a failing parameter as the control's name instead of a byte dump of the
// struct.
void PrintTo(const Placement& p, std::ostream* os) { *os << p.name; }

// The window as its layout builds it, before the settings replace captions
// and the configuration fills the editor.
// The controller comes first and goes last; its start-up never runs.
struct UnstartedController {
  // Declared before `controller` so the store exists when the controller's constructor receives
  // it, and is destroyed after the controller.
  Store store;
  Controller controller{store};
};
// Base classes are built in the order they are listed, so this private base, and with it
// `controller`, is complete before TForm1's constructor is handed a reference to it. It is
// destroyed only after the window.
class LaidOutForm1 : private UnstartedController, public TForm1 {
 public:
  // Unlike Form1Test::Form, nothing calls StartUp or ShowFailure here, so captions, edit texts and
  // enabled states stay as the layout code set them.
  LaidOutForm1() : TForm1(controller) {}
};

// Tries the widget kinds that carry a caption, in order. QAbstractButton covers push buttons and
// check boxes. Any other kind, a combo box for example, gives the marker string, so a wrongly
// expected text shows up clearly in the failure.
QString TextOf(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  return QStringLiteral("<no text>");
}

// Builds the full expectation list: the fixed controls listed first, then 17 entries per relay row
// appended by the loop below.
std::vector<Placement> Placements() {
  std::vector<Placement> v = {
      {"Label12", "Form1", 8, 4, 153, 17, nullptr},
      {"Button14", "Form1", 200, 4, 66, 17, "Sichern"},
      {"Button15", "Form1", 270, 4, 70, 17, "Einspielen"},
      {"Button13", "Form1", 344, 4, 65, 17, "IP"},
      {"Button12", "Form1", 448, 4, 41, 17, "Load"},
      {"Button11", "Form1", 493, 4, 41, 17, "Save"},
      {"Button9", "Form1", 538, 4, 73, 17, "RESET"},
      {"Button10", "Form1", 614, 4, 41, 17, "Help"},
      {"Panel1", "Form1", 8, 24, 649, 377, nullptr},
      {"Label21", "Panel1", 32, 8, -1, -1, "Status"},
      {"Label20", "Panel1", 97, 8, -1, -1, "Key"},
      {"Label14", "Panel1", 144, 8, -1, -1, "Mode"},
      {"Label15", "Panel1", 248, 8, -1, -1, "Prog"},
      {"Label16", "Panel1", 304, 8, -1, -1, "Day"},
      {"Label17", "Panel1", 384, 8, -1, -1, "Date"},
      {"Label18", "Panel1", 480, 8, -1, -1, "Start"},
      {"Label19", "Panel1", 568, 8, -1, -1, "End"},
      {"Panel3", "Panel1", 16, 264, 617, 3, nullptr},
      {"GroupBox1", "Panel1", 16, 272, 153, 89, "Input Channel"},
      {"Label7", "GroupBox1", 16, 25, 121, 24, "K1"},
      {"Label8", "GroupBox1", 16, 57, 121, 24, "K2"},
      {"CheckBox7", "Panel1", 192, 280, 81, 17, "Remote"},
      {"Label58", "Panel1", 272, 280, 41, 17, ""},
      {"GroupBox2", "Panel1", 336, 280, 137, 81, "COM Port"},
      {"ComboBox19", "GroupBox2", 16, 16, 105, -1, nullptr},
      {"Button7", "GroupBox2", 16, 48, 49, 25, "START"},
      {"Button8", "GroupBox2", 72, 48, 49, 25, "STOP"},
      {"Panel2", "Panel1", 488, 280, 145, 81, nullptr},
      {"Label10", "Panel2", 8, 8, 105, -1, "-"},
      {"Label11", "Panel2", 8, 24, 113, -1, "-"},
      {"Label9", "Panel2", 8, 40, 129, -1, "-"},
      {"Label13", "Panel2", 8, 56, 121, -1, "-"},
  };
  // The relay rows and their panels, each cell by its own name.
  struct RowNames {
    // The nine controls of one relay row in Panel1, left to right, ending with its three date/time
    // pickers.
    const char *label, *caption, *button, *mode, *program, *day, *date, *start, *end;
    // The row's seconds panel with its repeat box and two edits, then its random panel, that
    // panel's parent, and the random panel's list, edit and two pickers.
    const char *secPanel, *repeat, *startAfter, *endAfter, *randPanel, *randParent, *window,
        *maxEdit, *wStart, *wEnd;
    // `top` is the y of the row's controls in Panel1, while `panelTop` is the y of its seconds
    // panel, a few pixels higher. For example, row 2 has 72 and 68.
    int top, panelTop;
  };
  // Only row 1 names Panel1 as the random panel's parent. In rows 2 to 6 the random panel lies
  // inside that row's own seconds panel (Panel5 to Panel9).
  static const RowNames rows[] = {
      {"Label1", " REL 1 ", "Button1", "ComboBox1", "ComboBox7", "ComboBox13", "DateTimePicker1",
       "DateTimePicker7", "DateTimePicker13", "Panel4", "CheckBox1", "Edit1", "Edit2", "Panel10",
       "Panel1", "ComboBox20", "Edit13", "DateTimePicker19", "DateTimePicker20", 32, 29},
      {"Label2", " REL 2 ", "Button2", "ComboBox2", "ComboBox8", "ComboBox14", "DateTimePicker2",
       "DateTimePicker8", "DateTimePicker14", "Panel5", "CheckBox2", "Edit3", "Edit4", "Panel11",
       "Panel5", "ComboBox21", "Edit14", "DateTimePicker21", "DateTimePicker22", 72, 68},
      {"Label3", " REL 3 ", "Button3", "ComboBox3", "ComboBox9", "ComboBox15", "DateTimePicker3",
       "DateTimePicker9", "DateTimePicker15", "Panel6", "CheckBox3", "Edit5", "Edit6", "Panel12",
       "Panel6", "ComboBox22", "Edit15", "DateTimePicker23", "DateTimePicker24", 112, 107},
      {"Label4", " REL 4 ", "Button4", "ComboBox4", "ComboBox10", "ComboBox16", "DateTimePicker4",
       "DateTimePicker10", "DateTimePicker16", "Panel7", "CheckBox4", "Edit7", "Edit8", "Panel13",
       "Panel7", "ComboBox23", "Edit16", "DateTimePicker25", "DateTimePicker26", 152, 148},
      {"Label5", " REL 5 ", "Button5", "ComboBox5", "ComboBox11", "ComboBox17", "DateTimePicker5",
       "DateTimePicker11", "DateTimePicker17", "Panel8", "CheckBox5", "Edit9", "Edit10", "Panel14",
       "Panel8", "ComboBox24", "Edit17", "DateTimePicker27", "DateTimePicker28", 192, 187},
      {"Label6", "REL 6", "Button6", "ComboBox6", "ComboBox12", "ComboBox18", "DateTimePicker6",
       "DateTimePicker12", "DateTimePicker18", "Panel9", "CheckBox6", "Edit11", "Edit12", "Panel15",
       "Panel9", "ComboBox25", "Edit18", "DateTimePicker29", "DateTimePicker30", 232, 227},
  };
  for (const RowNames& r : rows) {
    // When the random panel shares Panel1 with the seconds panel, it takes the same place, (240,
    // panelTop), so row 1's Panel10 sits at (240, 29). Otherwise it fills its parent from (0, 0),
    // as Panel11 does inside Panel5.
    const bool sibling = std::string(r.randParent) == "Panel1";
    // The row cells sit in fixed columns at x 8, 96, 128, 248, 296, 368, 456 and 544, all at the
    // row's `top`. The cells of both panels are placed relative to their own panel.
    v.insert(v.end(), {
        {r.label, "Panel1", 8, r.top, 81, 24, r.caption},
        {r.button, "Panel1", 96, r.top, 25, 25, "T"},
        {r.mode, "Panel1", 128, r.top, 97, -1, nullptr},
        {r.program, "Panel1", 248, r.top, 41, -1, nullptr},
        {r.day, "Panel1", 296, r.top, 65, -1, nullptr},
        {r.date, "Panel1", 368, r.top, 81, 21, nullptr},
        {r.start, "Panel1", 456, r.top, 81, 21, nullptr},
        {r.end, "Panel1", 544, r.top, 81, 21, nullptr},
        {r.secPanel, "Panel1", 240, r.panelTop, 393, 30, nullptr},
        {r.repeat, r.secPanel, 8, 6, 57, 17, "Repeat"},
        {r.startAfter, r.secPanel, 160, 6, 49, 17, nullptr},
        {r.endAfter, r.secPanel, 296, 6, 49, 17, nullptr},
        {r.randPanel, r.randParent, sibling ? 240 : 0, sibling ? r.panelTop : 0, 393, 30, nullptr},
        {r.window, r.randPanel, 8, 5, 41, -1, nullptr},
        {r.maxEdit, r.randPanel, 128, 5, 38, 21, nullptr},
        {r.wStart, r.randPanel, 216, 4, 81, 21, nullptr},
        {r.wEnd, r.randPanel, 304, 4, 81, 21, nullptr},
    });
  }
  return v;
}

// Derives from Form1Test for the per-test folder, the clock and the dialog seams, although each
// case builds its own window.
class PlacementTest : public Form1Test, public ::testing::WithParamInterface<Placement> {};

TEST_P(PlacementTest, SitsWhereTheLayoutPutsIt) {
  const Placement& p = GetParam();
  // A fresh unstarted window for each case, so settings and configuration cannot have changed any
  // caption yet.
  LaidOutForm1 form;
  // findChild searches all descendants by objectName. If two widgets shared a name, only the first
  // one found would be checked.
  auto* w = form.findChild<QWidget*>(QString::fromLatin1(p.name));
  ASSERT_NE(w, nullptr) << "no control named " << p.name;
  // Must stop here, because the next line dereferences the parent.
  ASSERT_NE(w->parentWidget(), nullptr);
  // Only the immediate parent counts, so wrapping a control in an extra unnamed widget fails this
  // check even if its screen position were unchanged.
  EXPECT_EQ(w->parentWidget()->objectName().toStdString(), p.parent);
  // x() and y() are relative to the parent widget, matching the table's coordinates.
  EXPECT_EQ(w->x(), p.x);
  EXPECT_EQ(w->y(), p.y);
  if (p.width >= 0) {
    EXPECT_EQ(w->width(), p.width);
  }
  if (p.height >= 0) {
    EXPECT_EQ(w->height(), p.height);
  }
  // An empty string, as for Label58, still demands an empty text. Only nullptr skips the check.
  if (p.text != nullptr) {
    EXPECT_EQ(TextOf(w).toStdString(), p.text);
  }
}

// Placements() runs once when the tests are registered. googletest requires the generated names to
// be unique and made only of letters, digits and underscores, which every control name in the
// table is.
INSTANTIATE_TEST_SUITE_P(EveryControl, PlacementTest, ::testing::ValuesIn(Placements()),
                         [](const auto& info) { return std::string(info.param.name); });

// One combo box with its items in order and the text it must show right after the window is built.
struct ListItems {
  std::string name;
  std::vector<const char*> items;
  const char* shown;  // at creation
};

// Prints only the list's name when googletest reports a failing parameter.
void PrintTo(const ListItems& l, std::ostream* os) { *os << l.name; }

// The mode list for relays 1 to 5. ComboBox6 has these same items plus one more at the end.
const std::vector<const char*> kModes = {
    "Toggle",        "Timer",        "IF  K1",        "IF  K2",       "IF  K1 AND K2",
    "IF  K1 OR K2",  "IF  K1 NOR K2", "IF  K1 XOR K2", "Sec. - Timer", "Random"};
// Day choices, including the leading "Date" item. ComboBox14 has one more item, an empty one,
// appended.
const std::vector<const char*> kDays = {"Date", "So", "Mo", "Di", "Mi", "Do",
                                        "Fr", "Sa", "Mo-Fr", "Sa-So", "Mo-So"};
const std::vector<const char*> kPrograms = {"1", "2", "3", "4", "5", "6"};
const std::vector<const char*> kWindows = {"1", "2", "3"};

// Takes `v` by value, so the shared constant lists are copied and never changed.
std::vector<const char*> With(std::vector<const char*> v, const char* extra) {
  v.push_back(extra);
  return v;
}

// Expectations for ComboBox1 to ComboBox25, each number given exactly once across the calls below.
std::vector<ListItems> Lists() {
  std::vector<ListItems> v;
  // Adds one entry per number from `first` through `last` inclusive. For example, add(7, 12, …)
  // yields ComboBox7 to ComboBox12, each holding its own copy of the program items.
  auto add = [&v](int first, int last, const std::vector<const char*>& items, const char* shown) {
    for (int n = first; n <= last; ++n) v.push_back({"ComboBox" + std::to_string(n), items, shown});
  };
  add(1, 5, kModes, "Toggle");
  add(6, 6, With(kModes, "Uhr - Steuerung"), "Toggle");
  add(7, 12, kPrograms, "1");
  add(13, 13, kDays, "Mo-So");
  add(14, 14, With(kDays, ""), "Mo-So");
  add(15, 18, kDays, "Mo-So");
  // Each port item has two spaces between "COM" and the digit. The comparison below is exact, so
  // the spacing matters.
  add(19, 19, {"COM  1", "COM  2", "COM  3", "COM  4", "COM  5", "COM  6", "COM  7", "COM  8"},
      "COM  1");
  add(20, 25, kWindows, "1");
  return v;
}

class ListItemsTest : public Form1Test, public ::testing::WithParamInterface<ListItems> {};

// Comparing the whole item vector catches missing, extra and reordered items at once. The list's
// Base palette colour must also be that cyan.
TEST_P(ListItemsTest, OffersExactlyItsItems) {
  LaidOutForm1 form;
  auto* list = form.findChild<QComboBox*>(QString::fromStdString(GetParam().name));
  ASSERT_NE(list, nullptr);
  std::vector<std::string> got;
  for (int i = 0; i < list->count(); ++i) got.push_back(list->itemText(i).toStdString());
  std::vector<std::string> want(GetParam().items.begin(), GetParam().items.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(list->currentText().toStdString(), GetParam().shown);
  EXPECT_EQ(list->palette().color(QPalette::Base), QColor(0x00, 0xFF, 0xFF));
}

INSTANTIATE_TEST_SUITE_P(EveryList, ListItemsTest, ::testing::ValuesIn(Lists()),
                         [](const auto& info) { return info.param.name; });

// Uses the fixture's Form(), so this checks the window after StartUp has run. A fixed size shows
// as equal minimum and maximum sizes.
TEST_F(Form1Test, WindowIsFixedCentredTitledAndHasItsOwnIcon) {
  TForm1& f = Form();
  EXPECT_EQ(f.windowTitle(), QStringLiteral("Quibrano V4.1c"));
  EXPECT_EQ(f.minimumSize(), QSize(665, 408));
  EXPECT_EQ(f.maximumSize(), QSize(665, 408));
  EXPECT_FALSE(f.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(f.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(f.windowFlags() & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(f.windowIcon().isNull());
  // QIcon::pixmap may return a pixmap smaller than the size asked for, so this check demands that
  // the icon really supplies 32×32.
  EXPECT_EQ(f.windowIcon().pixmap(32, 32).size(), QSize(32, 32));
  // When no screen is reported, the centring check is skipped. Otherwise the window's centre must
  // be within one pixel of the available area's centre.
  if (QScreen* s = f.screen()) {
    EXPECT_NEAR(f.geometry().center().x(), s->availableGeometry().center().x(), 1);
    EXPECT_NEAR(f.geometry().center().y(), s->availableGeometry().center().y(), 1);
  }
}

// The Window role is the colour an auto-filled widget paints as its background.
QColor Background(QWidget* w) { return w->palette().color(QPalette::Window); }

// A plain TEST without the fixture: no working folder, clock or seams are set up, and the window
// never runs its start-up.
TEST(LaidOut, RelayOnesSecondsPanelAloneStartsHidden) {
  LaidOutForm1 f;
  // isHidden is true only for a widget that was hidden explicitly, which the layout does only to
  // Panel4 among these panels.
  EXPECT_TRUE(f.Panel4->isHidden());
  for (QFrame* p : {f.Panel5, f.Panel6, f.Panel7, f.Panel8, f.Panel9, f.Panel10, f.Panel11,
                    f.Panel12, f.Panel13, f.Panel14, f.Panel15}) {
    // isVisibleTo asks whether the panel would show once the window is shown. This works although
    // the form itself is never shown here.
    EXPECT_TRUE(p->isVisibleTo(&f)) << p->objectName().toStdString();
  }
  for (QLineEdit* e : {f.Edit1, f.Edit2, f.Edit11, f.Edit12}) EXPECT_EQ(e->text(), QStringLiteral("0"));
  for (QLineEdit* e : {f.Edit13, f.Edit18}) EXPECT_EQ(e->text(), QStringLiteral("10"));
  for (QPushButton* b : {f.Button7, f.Button8, f.Button11, f.Button12}) EXPECT_TRUE(b->isEnabled());
  // Label7's background follows the window's active highlight colour rather than a fixed colour.
  EXPECT_EQ(f.Label7->palette().color(QPalette::Window),
            f.palette().color(QPalette::Active, QPalette::Highlight));
}

TEST_F(Form1Test, ColoursAndFontsCarryTheirMeaning) {
  TForm1& f = Form();
  // The reference colours the panels, labels and the Remote box are compared against below.
  const QColor moneyGreen(0xC0, 0xDC, 0xC0), red(0xFF, 0, 0), lime(0, 0xFF, 0);
  EXPECT_EQ(Background(f.Panel1), moneyGreen);
  for (QFrame* p : {f.Panel4, f.Panel5, f.Panel9, f.Panel10, f.Panel11, f.Panel15}) {
    EXPECT_EQ(Background(p), moneyGreen) << p->objectName().toStdString();
    // Without auto-fill, the palette's Window colour would not be painted behind the panel.
    EXPECT_TRUE(p->autoFillBackground());
  }
  EXPECT_EQ(Background(f.Panel2), lime);
  EXPECT_EQ(Background(f.Panel3), QColor(0, 0, 0xFF));
  EXPECT_EQ(Background(f.Label58), red);
  EXPECT_EQ(Background(f.CheckBox7), QColor(0xFF, 0xFF, 0));
  EXPECT_EQ(f.CheckBox7->palette().color(QPalette::WindowText), red);
  EXPECT_TRUE(f.CheckBox7->font().bold());
  EXPECT_EQ(f.CheckBox7->font().pixelSize(), 13);
  EXPECT_FALSE(f.CheckBox7->isChecked()) << "no relf.ini: the switch went on and fell back off";
  for (QLabel* l : {f.Label1, f.Label6}) {
    EXPECT_EQ(Background(l), red);
    EXPECT_EQ(l->font().family(), QStringLiteral("Liberation Mono"));
    EXPECT_EQ(l->font().pixelSize(), 20);
    EXPECT_TRUE(l->font().bold());
    EXPECT_EQ(l->alignment(), Qt::AlignCenter);
  }
  EXPECT_EQ(f.Label21->font().pixelSize(), 13);
  EXPECT_TRUE(f.Label21->font().bold());
  EXPECT_EQ(f.Button1->font().pixelSize(), 19);
  EXPECT_EQ(f.Label7->font().pixelSize(), 19);
  EXPECT_EQ(f.font().family(), QStringLiteral("Liberation Sans"));
  EXPECT_EQ(f.font().pixelSize(), 11);
  EXPECT_EQ(f.Edit1->palette().color(QPalette::Base), QColor(0, 0xFF, 0xFF));
  EXPECT_EQ(f.DateTimePicker19->palette().color(QPalette::Base), QColor(0, 0xFF, 0xFF));
  EXPECT_EQ(f.DateTimePicker7->displayFormat(), QStringLiteral("HH:mm:ss"));
  EXPECT_TRUE(f.DateTimePicker1->calendarPopup());
  EXPECT_TRUE(f.DateTimePicker1->displayFormat().contains(QStringLiteral("yyyy")));
  // The start-up put the run on (its missing device is tried until it
  // comes): STOP is usable, the controls of a stopped link are not.
  EXPECT_TRUE(f.Button8->isEnabled());
  // The casts give the initializer list a single element type, QWidget*.
  for (QWidget* w : {static_cast<QWidget*>(f.ComboBox19), static_cast<QWidget*>(f.Button7),
                     static_cast<QWidget*>(f.Button11), static_cast<QWidget*>(f.Button12)}) {
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  }
  EXPECT_EQ(f.ComboBox19->currentText(), QStringLiteral("COM  1"));
  // QTimer intervals are in milliseconds, so 50 means every 50 ms.
  EXPECT_EQ(Timer1Of(Ctl()).interval(), 50);
  EXPECT_TRUE(Timer1Of(Ctl()).isActive());
  EXPECT_TRUE(Timer2Of(Ctl()).isActive());
}

// A shown panel lies on top of the row controls it covers.
TEST_F(Form1Test, ShownPanelsCoverTheProgramControls) {
  // The fixture's window after StartUp, which the mode change below then edits.
  TForm1& f = Form();
  // Index 2 is relay 3, whose seconds panel is Panel6 and whose program, day and end controls are
  // those checked below.
  store.Modes(2) = SecTimer;
  f.RefreshEditor();
  f.show();
  // Stacking alone must do it, whatever the visibility rules say.
  for (QWidget* covered : {static_cast<QWidget*>(f.ComboBox9), static_cast<QWidget*>(f.ComboBox15),
                          static_cast<QWidget*>(f.DateTimePicker15)}) {
    // Forcing each covered control visible leaves only the stacking order to decide which widget
    // childAt finds.
    covered->show();
    // The covered control is a child of Panel1, so its geometry centre is already in Panel1's
    // coordinates, as childAt expects.
    QWidget* top = f.Panel1->childAt(covered->geometry().center());
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(top == f.Panel6 || f.Panel6->isAncestorOf(top)) << top->objectName().toStdString();
  }
}

// QUIBRANO_SCREENSHOT_DIR is a string-literal macro, which is why it can be joined to other
// literals. mkpath creates any missing directories on the way.
void Shoot(QWidget& w, const char* file) {
  QDir().mkpath(QStringLiteral(QUIBRANO_SCREENSHOT_DIR));
  const QString path = QStringLiteral(QUIBRANO_SCREENSHOT_DIR) + QLatin1Char('/') + QLatin1String(file);
  // EXPECT rather than ASSERT lets the test go on after a failed save and report the path.
  EXPECT_TRUE(w.grab().save(path)) << path.toStdString();
}

// The settings file is written before Form(), so the start-up reads it when the window is built.
TEST_F(Form1Test, ScreenshotOfEveryKindOfRow) {
  WriteUsualSettings();
  TForm1& f = Form();
  // One different mode per relay, so a single screenshot shows every kind of row.
  const int32_t modes[kRelays] = {Toggle, Timer, SecTimer, Random, IfK1XorK2, ClockPulse};
  for (int r = 0; r < kRelays; ++r) store.Modes(r) = modes[r];
  store.ProgramDay(1, 0) = 0;
  store.SecondsTimer[2] = {1, 30, 60, 0};
  store.MaxMinutes[3][0] = 15;
  f.RefreshEditor();
  Ctl().Timer2Timer();
  // The controller's real snapshot, with the link fields then replaced so the picture does not
  // depend on the devices of the machine running the test.
  Snapshot s = Ctl().State();
  s.port = "COM 1";
  s.link = LinkState::Stopped;
  s.adapter = AdapterState::NotConnected;
  // Only bit 0 is set, matching relay 1.
  s.sentRelays = 0b000001;
  s.inputsKnown = true;
  s.k1Closed = true;
  s.k2Closed = false;
  f.ShowState(s);
  f.show();
  Shoot(f, "tform1_modes.png");
  // Scaling the 32-pixel icon by 4 to 128 pixels makes its pixels visible in the saved image.
  EXPECT_TRUE(f.windowIcon().pixmap(32, 32).scaled(128, 128).save(
      QStringLiteral(QUIBRANO_SCREENSHOT_DIR "/tform1_icon_x4.png")));
}

// Both shots come from the same shown window. The second changes only relay 1's mode and refreshes
// the editor.
TEST_F(Form1Test, ScreenshotOfRelayOnesPanelsAndRelaySixRandom) {
  WriteUsualSettings();
  TForm1& f = Form();
  const int32_t modes[kRelays] = {SecTimer, Timer, Random, SecTimer, Timer, Random};
  for (int r = 0; r < kRelays; ++r) store.Modes(r) = modes[r];
  store.ProgramDay(1, 0) = 8;
  store.ProgramDay(4, 0) = 0;
  f.RefreshEditor();
  f.show();
  Shoot(f, "tform1_seconds_random.png");
  store.Modes(0) = Random;
  f.RefreshEditor();
  Shoot(f, "tform1_relay1_random.png");
}

}  // namespace
}  // namespace quibrano

namespace quibrano {
namespace {

// Each port item tells which device it opens: the mapped one where
// QUIBRANO_COMn is set, the serial device of that number otherwise.
TEST_F(Form1Test, PortItemsShowTheirDevicesAsTooltips) {
  // The environment is changed before Form() builds the window, and the third argument overwrites
  // any existing value. Item index i stands for port i + 1, so item 1 reads QUIBRANO_COM2.
  setenv("QUIBRANO_COM2", "/dev/ttyUSB0", 1);
  // With the variable removed, item 4, port 5, falls back to the numbered serial device
  // /dev/ttyS4.
  unsetenv("QUIBRANO_COM5");
  const QComboBox* ports = Form().ComboBox19;
  EXPECT_EQ(ports->itemData(1, Qt::ToolTipRole).toString(), QStringLiteral("/dev/ttyUSB0"));
  EXPECT_EQ(ports->itemData(4, Qt::ToolTipRole).toString(), QStringLiteral("/dev/ttyS4"));
  // Item 0 must name a file of that name in the test's own folder, where no device exists.
  EXPECT_EQ(ports->itemData(0, Qt::ToolTipRole).toString(), Path(QStringLiteral("no-such-device")));
}

// With [link] device every item opens the board's own device, and says so.
TEST_F(Form1Test, PortItemsShowTheLinkDevice) {
  // The device is cleared right after the window is built. Because every tooltip still shows it,
  // the tooltips must have been filled during construction. Clearing it also keeps the device
  // setting from reaching later tests.
  SetLinkDevice("/dev/serial/by-id/usb-Quibrano_Board_0042-if00-port0");
  const QComboBox* ports = Form().ComboBox19;
  SetLinkDevice("");
  for (int i = 0; i < ports->count(); ++i)
    EXPECT_EQ(ports->itemData(i, Qt::ToolTipRole).toString(),
              QStringLiteral("/dev/serial/by-id/usb-Quibrano_Board_0042-if00-port0"))
        << i;
}

}  // namespace
}  // namespace quibrano

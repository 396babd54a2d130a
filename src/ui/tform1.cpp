#include "tform1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>

#include "clock.h"
#include "controller.h"
#include "datetime.h"
#include "filetext.h"
#include "modalseams.h"
#include "pickervalue.h"
#include "tform2.h"
#include "tform3.h"
#include "uilook.h"
#include "uilanguage.h"

namespace quibrano {
namespace {

// Texts from the files and the logic are bytes, decoded as the journal and
// MQTT decode them.
QString FromBytes(const std::string& s) { return QString::fromStdString(FileTextAsUtf8(s)); }

}  // namespace

TForm1::TForm1(Controller& controller, QWidget* parent)
    : QWidget(parent), store_(controller.Tables()), controller_(controller) {
  setObjectName(QStringLiteral("Form1"));
  BuildControls();
  for (int r = 0; r < kRelays; ++r) ConnectEditor(r);
  ConnectCommands();
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

TForm1::~TForm1() = default;

void TForm1::SetDialogs(TForm2* help, TForm3* remoteDialog) {
  Form2 = help;
  Form3 = remoteDialog;
  // Only what the user confirms reaches the store.
  if (Form3 != nullptr) {
    connect(Form3, &TForm3::confirmed, this, [this](const std::string& port, const std::string& password) {
      controller_.SetRemoteAccess(port, password);
    });
    Form3->ShowStored(controller_.RemoteAccess().RemotePort, controller_.RemoteAccess().Password);
  }
}

void TForm1::ConnectCommands() {
  connect(&controller_, &Controller::stateChanged, this, &TForm1::ShowState);
  connect(&controller_, &Controller::linkChanged, this, &TForm1::ShowRunState);
  connect(&controller_, &Controller::configChanged, this, [this] {
    if (!editing_) RefreshEditor();
  });
  connect(&controller_, &Controller::sunTimesChanged, this, &TForm1::ShowSunTimesOfToday);
  connect(Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
  connect(Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
  connect(Button9, &QPushButton::clicked, this, &TForm1::Button9Click);
  connect(Button10, &QPushButton::clicked, this, &TForm1::Button10Click);
  connect(Button11, &QPushButton::clicked, this, &TForm1::Button11Click);
  connect(Button12, &QPushButton::clicked, this, &TForm1::Button12Click);
  connect(Button13, &QPushButton::clicked, this, &TForm1::Button13Click);
  connect(Button14, &QPushButton::clicked, this, &TForm1::Button14Click);
  connect(Button15, &QPushButton::clicked, this, &TForm1::Button15Click);
  connect(ComboBox19, &QComboBox::activated, this, &TForm1::ComboBox19Change);
  // toggled, not clicked: setting the box from code runs the handler too.
  // The controller paints the box with its signals blocked.
  connect(CheckBox7, &QCheckBox::toggled, this, &TForm1::CheckBox7Click);
}

bool TForm1::ShowFailure(const FileResult& result) {
  if (!result) return false;
  ShowErrorBox(this, result->text);
  return true;
}

// --- Closing ------------------------------------------------------------------

void TForm1::closeEvent(QCloseEvent* event) {
  // A failed save keeps the window open with the described message; the
  // user can save under another name and close again.
  if (ShowFailure(controller_.Shutdown())) {
    event->ignore();
    return;
  }
  event->accept();
}

bool TForm1::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate) FormActivate();
  return QWidget::event(e);
}

void TForm1::FormActivate() {
  if (Form3 != nullptr) Form3->ShowStored(controller_.RemoteAccess().RemotePort, controller_.RemoteAccess().Password);
}

// --- Commands -------------------------------------------------------------------

void TForm1::Button7Click() { controller_.Start(); }
void TForm1::Button8Click() { controller_.Stop(); }
void TForm1::Button9Click() { controller_.Reset(); }
void TForm1::ComboBox19Change() { controller_.ChoosePort(ComboBox19->currentIndex()); }

void TForm1::Button10Click() {
  if (Form2 != nullptr) Form2->exec();
}

void TForm1::Button13Click() {
  if (Form3 != nullptr) Form3->exec();
}

void TForm1::Button12Click() {
  const QString path = AskOpenFileName(this);
  if (path.isEmpty()) return;
  ShowFailure(controller_.Load(QFile::encodeName(path).toStdString()));
}

void TForm1::Button11Click() {
  const QString path = AskSaveFileName(this);
  if (path.isEmpty()) return;
  ShowFailure(controller_.Save(QFile::encodeName(path).toStdString()));
}

// A backup holds the setup of the moment, whether saved yet or not; a
// restore goes on with the run at once, so neither waits for STOP.
void TForm1::Button14Click() {
  const CivilDate today = CivilFromDays(GetClock().Now().day);
  const QString suggested = QStringLiteral("quibrano-%1-%2-%3.backup")
                                .arg(today.year, 4, 10, QLatin1Char('0'))
                                .arg(today.month, 2, 10, QLatin1Char('0'))
                                .arg(today.day, 2, 10, QLatin1Char('0'));
  const QString path = AskBackupToWrite(this, suggested);
  if (path.isEmpty()) return;
  const EditResult written = controller_.WriteBackup(QFile::encodeName(path).toStdString());
  if (!written) {
    ShowErrorBox(this, tr("Die Sicherung wurde nicht gespeichert: %1").arg(FromBytes(written.why)).toStdString());
    return;
  }
  ShowInfoBox(this, tr("Sicherung gespeichert: %1").arg(path));
}

void TForm1::Button15Click() {
  const QString path = AskBackupToRead(this);
  if (path.isEmpty()) return;
  const EditResult restored = controller_.RestoreBackup(QFile::encodeName(path).toStdString(), "window");
  if (!restored) {
    // A faulty backup changes nothing; the program's own failure (a file
    // that may not be replaced) says in its reason what became of the files.
    ShowErrorBox(this, (restored.failed ? tr("Einspielen fehlgeschlagen: %1")
                                        : tr("Die Sicherung wurde nicht eingespielt, nichts ist geändert: %1"))
                           .arg(FromBytes(restored.why))
                           .toStdString());
    return;
  }
  ShowInfoBox(this, tr("Eingespielt aus %1. Die vorigen Dateien liegen als .bak daneben.").arg(path));
}

void TForm1::CheckBox7Click() { controller_.SetRemote(CheckBox7->isChecked()); }

// --- What the controller tells -------------------------------------------------------

void TForm1::ShowState(const Snapshot& s) {
  const Snapshot* was = shown_ ? &*shown_ : nullptr;
  for (int i = 0; i < 8; ++i) {
    const std::string& caption =
        i < kRelays ? s.relays[static_cast<size_t>(i)].caption : s.inputCaptions[static_cast<size_t>(i - kRelays)];
    const std::string* before = !was ? nullptr
                                : i < kRelays ? &was->relays[static_cast<size_t>(i)].caption
                                              : &was->inputCaptions[static_cast<size_t>(i - kRelays)];
    if (before && *before == caption) continue;
    QLabel* label = i < kRelays ? rows_[static_cast<size_t>(i)].label : (i == 6 ? Label7 : Label8);
    label->setText(FromBytes(caption));
  }
  // The lamps show what the board got and what the debounce took.
  if (s.sentRelays && (!was || was->sentRelays != s.sentRelays)) {
    for (int r = 0; r < kRelays; ++r)
      PaintBackground(rows_[static_cast<size_t>(r)].label, ((*s.sentRelays >> r) & 1u) ? kLime : kRed);
  }
  if (s.inputsKnown &&
      (!was || !was->inputsKnown || was->k1Closed != s.k1Closed || was->k2Closed != s.k2Closed)) {
    PaintBackground(Label7, s.k1Closed ? kLime : kRed);
    PaintBackground(Label8, s.k2Closed ? kLime : kRed);
  }
  const bool open = s.link != LinkState::Stopped;
  if (!s.port.empty() && (!was || was->port != s.port || (was->link != LinkState::Stopped) != open))
    Label9->setText(FromBytes(PortStatusText(s.port, open)));
  if (!was || was->linkProblem != s.linkProblem) Label9->setToolTip(FromBytes(s.linkProblem));
  if (s.adapter != AdapterState::Unknown && (!was || was->adapter != s.adapter))
    Label13->setText(FromBytes(AdapterStatusText(s.adapter == AdapterState::Connected)));
  // Lime while at least one client is connected.
  if (!was || (was->remoteClients > 0) != (s.remoteClients > 0))
    PaintBackground(Label58, s.remoteClients > 0 ? kLime : kRed);
  if (!was || was->remoteSwitch != s.remoteSwitch) {
    // Painting only: the controller has already run the switch's handling.
    const QSignalBlocker quiet(CheckBox7);
    CheckBox7->setChecked(s.remoteSwitch);
  }
  if (!was || was->dropWaiting != s.dropWaiting) {
    CheckBox7->setToolTip(s.dropWaiting > 0
                              ? QStringLiteral("Remote is off: ") + QString::fromStdString(DropWaitingText(s.dropWaiting))
                              : QString());
  }
  // Setting the index from code raises no activated(), so no port is chosen.
  if (!was || was->portIndex != s.portIndex)
    ComboBox19->setCurrentIndex(s.portIndex >= 0 && s.portIndex < ComboBox19->count() ? s.portIndex : -1);
  if (!s.timeLine.empty() &&
      (!was || was->dateLine != s.dateLine || was->timeLine != s.timeLine || was->localDay != s.localDay)) {
    // The German line is the described one, weekday and date as the tick
    // made them; English shows the same day in English words and date order.
    if (CurrentUiLanguage() == UiLanguage::English) {
      const QDate today = DateOfValue(static_cast<double>(s.localDay));
      const QLocale locale;
      QString format = locale.dateFormat(QLocale::ShortFormat);
      if (!format.contains(QStringLiteral("yyyy"))) format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
      Label10->setText(locale.toString(today, QStringLiteral("dddd")) + QStringLiteral(" ,  ") +
                       locale.toString(today, format));
    } else {
      Label10->setText(FromBytes(s.dateLine));
    }
    Label11->setText(FromBytes(s.timeLine));
  }
  shown_ = s;
}

void TForm1::ShowRunState(LinkState link) {
  const bool linkOpen = link != LinkState::Stopped;
  ComboBox19->setEnabled(!linkOpen);
  Button7->setEnabled(!linkOpen);
  Button11->setEnabled(!linkOpen);
  Button12->setEnabled(!linkOpen);
  Button8->setEnabled(linkOpen);
}

// What is typed in the dialog and not confirmed is not the program's: the
// stored values.
std::string TForm1::DialogPort() const { return controller_.RemoteAccess().RemotePort; }
std::string TForm1::DialogPassword() const { return controller_.RemoteAccess().Password; }

}  // namespace quibrano

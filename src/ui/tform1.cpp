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

#include "controller.h"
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

TForm1::TForm1(Store& store, Controller& controller, QWidget* parent)
    : QWidget(parent), store_(store), controller_(controller) {
  setObjectName(QStringLiteral("Form1"));
  BuildControls();
  for (int r = 0; r < kRelays; ++r) ConnectEditor(r);
  ConnectCommands();
  controller_.Attach({this, this, this, this});
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

TForm1::~TForm1() { controller_.Detach({this, this, this, this}); }

void TForm1::SetDialogs(TForm2* help, TForm3* remoteDialog) {
  Form2 = help;
  Form3 = remoteDialog;
  // Only what the user confirms reaches the store.
  if (Form3 != nullptr) {
    connect(Form3, &TForm3::confirmed, this, [this](const std::string& port, const std::string& password) {
      controller_.SetRemoteAccess(port, password);
    });
    Form3->ShowStored(store_.RemotePort, store_.Password);
  }
}

void TForm1::ConnectCommands() {
  connect(&controller_, &Controller::statusTexts, this, &TForm1::ShowStatusTexts);
  connect(Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
  connect(Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
  connect(Button9, &QPushButton::clicked, this, &TForm1::Button9Click);
  connect(Button10, &QPushButton::clicked, this, &TForm1::Button10Click);
  connect(Button11, &QPushButton::clicked, this, &TForm1::Button11Click);
  connect(Button12, &QPushButton::clicked, this, &TForm1::Button12Click);
  connect(Button13, &QPushButton::clicked, this, &TForm1::Button13Click);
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

void TForm1::ShowStatusTexts(const std::string& dateLine, const std::string& timeLine) {
  // The German line is the described one, weekday and date as the tick made
  // them; English shows the same day in English words and date order.
  if (CurrentUiLanguage() == UiLanguage::English) {
    const QDate today = DateOfValue(store_.NowDate);
    const QLocale locale;
    QString format = locale.dateFormat(QLocale::ShortFormat);
    if (!format.contains(QStringLiteral("yyyy"))) format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    Label10->setText(locale.toString(today, QStringLiteral("dddd")) + QStringLiteral(" ,  ") +
                     locale.toString(today, format));
  } else {
    Label10->setText(FromBytes(dateLine));
  }
  Label11->setText(FromBytes(timeLine));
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
  if (Form3 != nullptr) Form3->ShowStored(store_.RemotePort, store_.Password);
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

void TForm1::CheckBox7Click() { controller_.SetRemote(CheckBox7->isChecked()); }

// --- ConfigView -------------------------------------------------------------------

void TForm1::SelectPortItem(int index) {
  // Setting the index from code raises no activated(), so ChoosePort stays out.
  ComboBox19->setCurrentIndex(index >= 0 && index < ComboBox19->count() ? index : -1);
}

// --- SettingsView -----------------------------------------------------------------

namespace {
bool CaptionIndexOk(int i) { return i >= 0 && i < 8; }
}  // namespace

std::string TForm1::LabelCaption(int i) const {
  return CaptionIndexOk(i) ? captionBytes_[static_cast<size_t>(i)] : std::string();
}

void TForm1::SetLabelCaption(int i, const std::string& text) {
  if (!CaptionIndexOk(i)) return;
  captionBytes_[static_cast<size_t>(i)] = text;
  QLabel* label = i < kRelays ? rows_[static_cast<size_t>(i)].label : (i == 6 ? Label7 : Label8);
  label->setText(FromBytes(text));
}

bool TForm1::RemoteSwitch() const { return CheckBox7->isChecked(); }

void TForm1::SetRemoteSwitch(bool on) {
  // Painting only: the controller has already run the switch's handling.
  const QSignalBlocker quiet(CheckBox7);
  CheckBox7->setChecked(on);
}

// What is typed in the dialog and not confirmed is not the program's: the
// stored values.
std::string TForm1::DialogPort() const { return store_.RemotePort; }
std::string TForm1::DialogPassword() const { return store_.Password; }

// --- LinkView -----------------------------------------------------------------------

void TForm1::SetPortStatus(const std::string& text) { Label9->setText(FromBytes(text)); }
void TForm1::SetPortProblem(const std::string& reason) { Label9->setToolTip(FromBytes(reason)); }
void TForm1::SetAdapterStatus(const std::string& text) { Label13->setText(FromBytes(text)); }

void TForm1::ShowRelay(int r, bool on) {
  if (r < 0 || r >= kRelays) return;
  PaintBackground(rows_[static_cast<size_t>(r)].label, on ? kLime : kRed);
}

void TForm1::ShowInput(int k, bool closed) {
  if (k < 0 || k > 1) return;
  PaintBackground(k == 0 ? Label7 : Label8, closed ? kLime : kRed);
}

void TForm1::ShowRunState(bool linkOpen) {
  ComboBox19->setEnabled(!linkOpen);
  Button7->setEnabled(!linkOpen);
  Button11->setEnabled(!linkOpen);
  Button12->setEnabled(!linkOpen);
  Button8->setEnabled(linkOpen);
}

// --- RemoteView -----------------------------------------------------------------------

void TForm1::SetIndicator(bool green) {
  indicatorGreen_ = green;
  PaintBackground(Label58, green ? kLime : kRed);
}

bool TForm1::IndicatorGreen() const { return indicatorGreen_; }

void TForm1::SwitchRemoteOff() { SetRemoteSwitch(false); }

void TForm1::ShowDropWaiting(int clients) {
  CheckBox7->setToolTip(clients > 0 ? QStringLiteral("Remote is off: ") + QString::fromStdString(DropWaitingText(clients))
                                    : QString());
}

}  // namespace quibrano

// What the main window tests share: a fresh current directory per test (so no
// relf.ini or configuration of the developer is touched), a standing clock,
// ports that name no device, and modal seams that answer without a person.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QComboBox>
#include <QFile>
#include <QStringList>
#include <memory>
#include <string>

#include "clock.h"
#include "controller.h"
#include "datetime.h"
#include "freeport.h"
#include "modalseams.h"
#include "pseudoterminal.h"
#include "store.h"
#include "tform1.h"
#include "workingfolder.h"

namespace quibrano {

using testsupport::FreeTcpPort;
using testsupport::PseudoTerminal;

// Monday 13 May 2024, 14:30:15.250.
inline LocalTime TestNow() {
  return {DaysFromCivil({2024, 5, 13}), ((14 * 60 + 30) * 60 + 15) * 1000 + 250};
}

class Form1Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    clock_.Set(TestNow());
    SetClock(&clock_);
    SetErrorBox([this](QWidget*, const QString& text) { errors_ << text; });
    SetOpenDialog([](QWidget*) {
      ADD_FAILURE() << "open dialog not expected";
      return QString();
    });
    SetSaveDialog([](QWidget*) {
      ADD_FAILURE() << "save dialog not expected";
      return QString();
    });
    SetInfoBox([this](QWidget*, const QString& text) { infos_ << text; });
    SetBackupWriteDialog([](QWidget*, const QString&) {
      ADD_FAILURE() << "backup dialog not expected";
      return QString();
    });
    SetBackupReadDialog([](QWidget*) {
      ADD_FAILURE() << "restore dialog not expected";
      return QString();
    });
  }

  void TearDown() override {
    form_.reset();
    controller_.reset();
    SetErrorBox({});
    SetOpenDialog({});
    SetSaveDialog({});
    SetInfoBox({});
    SetBackupWriteDialog({});
    SetBackupReadDialog({});
    SetClock(nullptr);
  }

  // The window as the program makes it: the controller, the window as its
  // face, then the start-up, whose error the window shows.
  TForm1& Form() {
    if (!form_) {
      form_ = std::make_unique<TForm1>(Ctl());
      form_->ShowFailure(Ctl().StartUp());
    }
    return *form_;
  }

  // The window after its start-up with the link stopped, as Load, Save and
  // the port list need it: the start-up's run waits for a device that is
  // missing.
  TForm1& StoppedForm() {
    TForm1& f = Form();
    f.Button8->click();
    return f;
  }

  Controller& Ctl() {
    if (!controller_) controller_ = std::make_unique<Controller>(store);
    return *controller_;
  }

  QString Path(const QString& name) const { return folder_.File(name); }

  // Writes a file in the test's directory, lines ended by CR LF.
  void WriteLines(const QString& name, const QStringList& lines) const {
    QFile f(Path(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    for (const QString& l : lines) f.write(l.toLocal8Bit() + "\r\n");
  }

  // The usual captions, as a first start's relf.ini has them; Remote off.
  void WriteUsualSettings() const {
    WriteLines(QStringLiteral("relf.ini"),
               {QStringLiteral("quibrano.dat"), QString(), QStringLiteral("26535"),
                QStringLiteral(" REL 1 "), QStringLiteral(" REL 2 "), QStringLiteral(" REL 3 "),
                QStringLiteral(" REL 4 "), QStringLiteral(" REL 5 "), QStringLiteral("REL 6"),
                QStringLiteral("K1"), QStringLiteral("K2"), QStringLiteral("0")});
  }

  testsupport::WorkingFolder folder_;
  FakeClock clock_;
  QStringList errors_;
  QStringList infos_;
  Store store;
  std::unique_ptr<Controller> controller_;
  std::unique_ptr<TForm1> form_;
};

// What a user's choice in a list does: the item becomes current and the
// list reports it.
inline void Choose(QComboBox* list, int index) {
  list->setCurrentIndex(index);
  emit list->activated(index);
}

// The editable part of the store, to see what a step changed.
struct ProgramTables {
  IntRows ints;
  TimeRows times;
  std::array<SecondsTimerRecord, kRelays> seconds;
  PerWindow<int32_t> sel, maxMinutes;
  PerWindow<double> windowStart, windowEnd;

  static ProgramTables Take(const Store& store) {
    return {store.IntTable,   store.TimeTable,   store.SecondsTimer,
            store.RandomSel,  store.MaxMinutes,  store.WindowStart,
            store.WindowEnd};
  }
};

inline bool operator==(const SecondsTimerRecord& a, const SecondsTimerRecord& b) {
  return a.Repeat == b.Repeat && a.StartAfter == b.StartAfter && a.EndAfter == b.EndAfter &&
         a.Elapsed == b.Elapsed;
}
inline bool operator==(const ProgramTables& a, const ProgramTables& b) {
  return a.ints == b.ints && a.times == b.times && a.seconds == b.seconds && a.sel == b.sel &&
         a.maxMinutes == b.maxMinutes && a.windowStart == b.windowStart &&
         a.windowEnd == b.windowEnd;
}

}  // namespace quibrano

// The remote access dialog: the server's port and password.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quibrano {

class TForm3 : public QDialog {
  Q_OBJECT
 public:
  // The fields start empty; the main window shows the stored values in them
  // (ShowStored) once they are known.
  explicit TForm3(QWidget* parent = nullptr);

  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLineEdit* Edit1 = nullptr;  // port
  QLineEdit* Edit2 = nullptr;  // password
  QPushButton* Button1 = nullptr;

  // "Ok": hands the typed port and password on (confirmed), then closes.
  // The dialog itself stores nothing.
  void Button1Click();
  // The stored RemotePort and Password, into the two fields; a cancel goes
  // back to them (the main window's activation does this).
  void ShowStored(const std::string& port, const std::string& password);

  // The two fields as the settings file keeps them: one byte per character.
  std::string PortBytes() const;
  std::string PasswordBytes() const;

 signals:
  // The values the user confirmed with "Ok", as bytes.
  void confirmed(const std::string& port, const std::string& password);

 public slots:
  // The close box and Escape: nothing is confirmed, and the fields go back
  // to the stored values.
  void reject() override;

 private:
  void ShowFields();

  std::string storedPort_;
  std::string storedPassword_;
};

}  // namespace quibrano

// The journal's edit lines (category quibrano.edit) while an EditLines
// lives, message text only: what a test edit told the journal.
#pragma once

#include <QtGlobal>
#include <string>
#include <vector>

namespace quibrano {

class EditLines {
 public:
  EditLines() { previous_ = qInstallMessageHandler(&EditLines::Handle); }
  ~EditLines() {
    qInstallMessageHandler(previous_);
    lines_.clear();
  }
  EditLines(const EditLines&) = delete;
  EditLines& operator=(const EditLines&) = delete;
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  static void Handle(QtMsgType, const QMessageLogContext& context, const QString& text) {
    if (context.category != nullptr && std::string(context.category) == "quibrano.edit")
      lines_.push_back(text.toStdString());
  }
  static inline std::vector<std::string> lines_;
  QtMessageHandler previous_ = nullptr;
};

}  // namespace quibrano

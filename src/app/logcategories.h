// The program's logging categories. Status lines and messages go through
// them rather than straight to a stream, so one handler decides where they
// are written and a reader that does not keep up cannot stop the program.
#pragma once

#include <QLoggingCategory>

namespace quibrano {

Q_DECLARE_LOGGING_CATEGORY(lcLink)    // quibrano.link: port and adapter
Q_DECLARE_LOGGING_CATEGORY(lcRemote)  // quibrano.remote: Remote switch, clients
Q_DECLARE_LOGGING_CATEGORY(lcFiles)   // quibrano.files: loads, saves, their errors
Q_DECLARE_LOGGING_CATEGORY(lcSwitch)  // quibrano.switch: relays and inputs

}  // namespace quibrano

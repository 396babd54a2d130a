// The program's logging categories, one per kind of event. Every layer
// that reports writes through them, and the journal's one message handler
// decides where the lines go, so a reader that does not keep up cannot stop
// the program.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSwitch)  // quibrano.switch: relays and inputs, with causes
Q_DECLARE_LOGGING_CATEGORY(lcFiles)   // quibrano.files: loads, saves, their errors
Q_DECLARE_LOGGING_CATEGORY(lcRemote)  // quibrano.remote: the server and its clients
Q_DECLARE_LOGGING_CATEGORY(lcLink)    // quibrano.link: port and adapter
Q_DECLARE_LOGGING_CATEGORY(lcMqtt)    // quibrano.mqtt: the broker connection
Q_DECLARE_LOGGING_CATEGORY(lcWeb)     // quibrano.web: the web page, its logins and refusals

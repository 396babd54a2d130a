#include "logcategories.h"

Q_LOGGING_CATEGORY(lcSwitch, "quibrano.switch")
Q_LOGGING_CATEGORY(lcFiles, "quibrano.files")
Q_LOGGING_CATEGORY(lcRemote, "quibrano.remote")
Q_LOGGING_CATEGORY(lcLink, "quibrano.link")
Q_LOGGING_CATEGORY(lcMqtt, "quibrano.mqtt")
Q_LOGGING_CATEGORY(lcWeb, "quibrano.web")

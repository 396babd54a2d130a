// The relays' history as the API gives it (JSON, and CSV for a
// spreadsheet).
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <array>
#include <string>

#include "historyvalues.h"
#include "store.h"

namespace quibrano {

constexpr int kHistoryDaysDefault = 30;

// The local days today-days+1 .. today, oldest first, each with every
// relay's on_seconds, switches and the switches by cause; days without
// anything counted are there with zeros.
QJsonObject HistoryJson(const History& history, int64_t today, int days,
                        const std::array<std::string, kRelays>& captions);
// "date,relay,caption,on_seconds,switches,<cause>,...": a line per day and relay.
QByteArray HistoryCsv(const History& history, int64_t today, int days,
                      const std::array<std::string, kRelays>& captions);

}  // namespace quibrano

/*
 * Tracks which WebSocket clients follow the program and the session each came with, and turns the
 * backend's signals into compact JSON messages broadcast through the transport. Open records a
 * client and returns the full state as its first message. A state change goes out only when its
 * LiveStateKey differs from the last one sent, while config and journal signals always send. Each
 * broadcast first closes the clients whose session has ended.
 */
#include "weblive.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <vector>

#include "webbackend.h"
#include "webjson.h"

namespace quibrano {
namespace {

std::string Compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); }

}  // namespace

WebLive::WebLive(WebBackend& backend, std::function<bool(const std::string&)> sessionLive, QObject* parent)
    : QObject(parent), backend_(backend), sessionLive_(std::move(sessionLive)) {
  connect(&backend_, &WebBackend::changed, this, &WebLive::SendState);
  connect(&backend_, &WebBackend::configChanged, this, [this] { Send(Compact(QJsonObject{{"type", "config"}})); });
  connect(&backend_, &WebBackend::journalLine, this,
          [this](const QString& line) { Send(Compact(QJsonObject{{"type", "journal"}, {"line", line}})); });
}

std::string WebLive::StateMessage(const Snapshot& state) {
  return Compact(QJsonObject{{"type", "state"}, {"state", SnapshotJson(state)}});
}

std::string WebLive::Open(LiveClientId client, const std::string& session) {
  clients_[client] = session;
  return StateMessage(backend_.State());
}

void WebLive::CloseSession(const std::string& session) {
  if (session.empty()) return;
  // Forgotten first: a transport may tell of the close while it closes.
  std::vector<LiveClientId> ended;
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (it->second == session) {
      ended.push_back(it->first);
      it = clients_.erase(it);
    } else {
      ++it;
    }
  }
  if (transport_)
    for (const LiveClientId client : ended) transport_->CloseLive(client, "logged out");
}

void WebLive::SendState() {
  const Snapshot state = backend_.State();
  Snapshot key = LiveStateKey(state);
  if (lastSent_ && *lastSent_ == key) return;
  // lastSent_ moves on even when there are no clients, because a newcomer gets the full state from
  // Open.
  lastSent_ = std::move(key);
  if (clients_.empty()) return;
  Send(StateMessage(state));
}

void WebLive::Send(std::string message) {
  if (clients_.empty() || !transport_) return;
  std::vector<std::string> ended;
  // Sessions are collected before any is closed because CloseSession erases from clients_. A
  // client that came with an empty session is never checked.
  for (const auto& [client, session] : clients_)
    if (!session.empty() && !sessionLive_(session)) ended.push_back(session);
  for (const std::string& session : ended) CloseSession(session);
  if (!clients_.empty()) transport_->Broadcast(std::make_shared<const std::string>(std::move(message)));
}

}  // namespace quibrano

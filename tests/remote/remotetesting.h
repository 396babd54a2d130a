// Loopback helpers for the server tests: a fake main window, a test client
// that collects what the server sends, and a fixture with a running server.
#pragma once

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "freeport.h"
#include "remoteserver.h"
#include "store.h"

namespace quibrano::testing {

// Runs the event loop until cond holds or ms have passed.
inline bool WaitUntil(const std::function<bool()>& cond, int ms = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!cond()) {
    if (timer.elapsed() > ms) return false;
    QTest::qWait(2);
  }
  return true;
}

// Collects the server's log lines (category quibrano.remote) while it lives.
class RemoteLog {
 public:
  RemoteLog() {
    current_ = this;
    previous_ = qInstallMessageHandler(&RemoteLog::Handle);
  }
  ~RemoteLog() {
    qInstallMessageHandler(previous_);
    current_ = nullptr;
  }
  // True when some line holds every one of the parts.
  bool Has(std::initializer_list<std::string> parts) const {
    for (const std::string& line : lines) {
      bool all = true;
      for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
      if (all) return true;
    }
    return false;
  }
  std::string All() const {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }
  std::vector<std::string> lines;

 private:
  static void Handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (current_ != nullptr && context.category != nullptr && std::string_view(context.category) == "quibrano.remote")
      current_->lines.push_back(message.toStdString());
  }
  static inline RemoteLog* current_ = nullptr;
  QtMessageHandler previous_ = nullptr;
};

inline uint16_t FreePort() { return testsupport::FreeTcpPort(); }

// The main window as the server sees it: the indicator, and the Remote
// switch whose click handling runs again when the server turns it off.
class FakeRemoteView : public RemoteView {
 public:
  void ShowClients(int connected) override { green_ = connected > 0; }
  bool IndicatorGreen() const { return green_; }
  void SwitchRemoteOff() override {
    ++switchedOff;
    if (!remoteSwitch) return;
    remoteSwitch = false;
    if (server != nullptr) server->SwitchChanged(false);
  }
  void ShowDropWaiting(int clients) override { dropWaiting = clients; }

  bool green_ = false;
  bool remoteSwitch = false;
  int switchedOff = 0;
  int dropWaiting = 0;
  RemoteServer* server = nullptr;
};

class Client {
 public:
  // from: the source address (any of 127.0.0.0/8 on loopback); null lets
  // the system choose.
  explicit Client(uint16_t port, const QHostAddress& host = QHostAddress(QHostAddress::LocalHost),
                  const QHostAddress& from = QHostAddress()) {
    QObject::connect(&socket_, &QTcpSocket::readyRead, [this] {
      const QByteArray bytes = socket_.readAll();
      received_.append(bytes.constData(), static_cast<size_t>(bytes.size()));
    });
    // Without this, a message sent after one that got no reply waits for
    // the delayed acknowledgement.
    QObject::connect(&socket_, &QTcpSocket::connected,
                     [this] { socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1); });
    if (!from.isNull()) socket_.bind(from, 0);
    socket_.connectToHost(host, port);
  }

  // Waits for the greeting and takes it out of what was received.
  bool Greeted() { return Expect("connect"); }

  void Send(std::string_view text) {
    socket_.write(text.data(), static_cast<qint64>(text.size()));
    socket_.flush();
  }

  // Waits until as many bytes as text has have arrived; true when they are
  // exactly text. What was compared is taken out.
  bool Expect(const std::string& text, int ms = 5000) {
    WaitUntil([&] { return received_.size() >= text.size(); }, ms);
    const std::string got = received_.substr(0, text.size());
    received_.erase(0, got.size());
    last_ = got;
    return got == text;
  }

  bool WaitDisconnected(int ms = 5000) {
    return WaitUntil([&] { return socket_.state() == QAbstractSocket::UnconnectedState; }, ms);
  }
  void Leave() { socket_.disconnectFromHost(); }

  QTcpSocket& socket() { return socket_; }
  const std::string& received() const { return received_; }
  const std::string& last() const { return last_; }

 private:
  QTcpSocket socket_;
  std::string received_;
  std::string last_;
};

// A running server on a free port with a fake window; the store as at start-up.
class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    view.server = &server;
    // The server only asks; here the fixture applies the word, as the
    // controller does.
    QObject::connect(&server, &RemoteServer::relayWordAsked, [this](quint8 word) { store.RelayWord = word; });
    QObject::connect(&server, &RemoteServer::MessageHandled, [this] { ++handled; });
    // A port free when asked can be taken by another test's connection
    // before the server binds it: then another one is tried.
    for (int attempt = 0; attempt < 5 && !server.IsListening(); ++attempt) {
      port = FreePort();
      ASSERT_NE(port, 0);
      store.RemotePort = std::to_string(port);
      SwitchOn();
    }
    ASSERT_TRUE(server.IsListening());
  }

  void SwitchOn() {
    view.remoteSwitch = true;
    server.SwitchChanged(true);
  }
  void SwitchOff() {
    view.remoteSwitch = false;
    server.SwitchChanged(false);
  }

  std::unique_ptr<Client> Connect(const QHostAddress& from = QHostAddress()) {
    auto client = std::make_unique<Client>(port, QHostAddress(QHostAddress::LocalHost), from);
    EXPECT_TRUE(client->Greeted()) << "greeting: \"" << client->last() << '"';
    return client;
  }

  // Sends one message and waits until the server has handled it, so the
  // next message cannot arrive in the same receive.
  bool Say(Client& client, std::string_view text) {
    const int before = handled;
    client.Send(text);
    return WaitUntil([&] { return handled > before; });
  }

  // Sends text, then "repeat": the reply to text (or nothing) must come
  // first, then the relay word. TCP keeps the order, so a reply that should
  // not be there shows up in front of the word.
  bool Exchange(Client& client, std::string_view text, const std::string& reply, int word) {
    if (!Say(client, text) || !Say(client, "repeat")) return false;
    return client.Expect(reply + std::to_string(word));
  }

  Store store;
  FakeRemoteView view;
  RemoteServer server{store, view};
  uint16_t port = 0;
  int handled = 0;
};

}  // namespace quibrano::testing

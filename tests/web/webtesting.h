// A web server on a free loopback port in front of a fake program, with its
// journal lines caught, for the web tests.
#pragma once

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakebackend.h"
#include "freeport.h"
#include "httpclient.h"
#include "loginguard.h"
#include "webserver.h"

namespace quibrano::testing {

// The lines the program journals in the category quibrano.web.
class WebJournal {
 public:
  WebJournal() {
    Current() = this;
    previous_ = qInstallMessageHandler(&WebJournal::Handle);
  }
  ~WebJournal() {
    qInstallMessageHandler(previous_);
    Current() = nullptr;
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool Has(const std::string& part) {
    for (const std::string& line : Lines())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  static WebJournal*& Current() {
    static WebJournal* current = nullptr;
    return current;
  }
  static void Handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
    WebJournal* j = Current();
    if (!j || !context.category || std::string(context.category) != "quibrano.web") return;
    std::lock_guard lock(j->mutex_);
    j->lines_.push_back(message.toStdString());
  }
  QtMessageHandler previous_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The page's live connection, from the page's own origin with a session
// cookie (HTTPS with tls): every message as it came.
class LiveClient {
 public:
  LiveClient(quint16 port, const QByteArray& cookie, const std::optional<QSslConfiguration>& tls = std::nullopt)
      : socket_(QStringLiteral("%1://127.0.0.1:%2").arg(tls ? "https" : "http").arg(port)) {
    if (tls) socket_.setSslConfiguration(*tls);
    QObject::connect(&socket_, &QWebSocket::textMessageReceived,
                     [this](const QString& m) { texts_.push_back(m.toUtf8()); });
    QNetworkRequest request(QUrl(QStringLiteral("%1://127.0.0.1:%2/api/live").arg(tls ? "wss" : "ws").arg(port)));
    request.setRawHeader("Cookie", cookie);
    socket_.open(request);
  }
  LiveClient(const LiveClient&) = delete;
  LiveClient& operator=(const LiveClient&) = delete;

  size_t Count() const { return texts_.size(); }
  QJsonObject Message(size_t i) const { return QJsonDocument::fromJson(texts_.at(i)).object(); }
  qsizetype Bytes(size_t i) const { return texts_.at(i).size(); }
  // Waits until at least n messages have come.
  bool WaitFor(size_t n, int ms = 5000) {
    return QTest::qWaitFor([&] { return texts_.size() >= n; }, ms);
  }
  QWebSocket& Socket() { return socket_; }

 private:
  QWebSocket socket_;
  std::vector<QByteArray> texts_;
};

class WebTest : public ::testing::Test {
 protected:
  // Starts the server with options (its port filled in).
  void StartWith(WebOptions options) {
    if (options.port == 8080) options.port = testsupport::FreeTcpPort();
    server_ = std::make_unique<WebServer>(backend_, guard_);
    ASSERT_TRUE(server_->Start(options));
    ASSERT_TRUE(server_->Listening()) << "port " << options.port;
    port_ = server_->Port();
  }
  void Start() { StartWith(Options()); }
  WebOptions Options() {
    WebOptions options;
    options.port = 8080;
    return options;
  }

  // A session cookie from logging in with the right password.
  QByteArray LogIn(const QHostAddress& from = QHostAddress(QHostAddress::LocalHost)) {
    HttpConnection c(port_, from);
    if (!c.Connected()) return {};
    const HttpReply r = c.Call(RequestBytes("POST", "/api/login", R"({"password": "geheim"})", {}));
    EXPECT_EQ(r.status, 204) << r.body.toStdString();
    const QByteArray cookie = r.Header("Set-Cookie");
    return cookie.left(cookie.indexOf(';'));
  }
  Headers Page(const QByteArray& cookie) {
    return {{"Cookie", cookie}, {"Origin", "http://127.0.0.1"}};
  }

  WebJournal journal_;
  FakeBackend backend_;
  LoginGuard guard_;
  std::unique_ptr<WebServer> server_;
  quint16 port_ = 0;
};

}  // namespace quibrano::testing

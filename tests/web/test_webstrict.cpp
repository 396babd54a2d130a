// Requests that two HTTP readers could read differently: the web server
// refuses them whole, so that no reading of them ever opens the live state
// without a login, and a refused connection cannot make the program hold
// what its client keeps sending.
#include <QElapsedTimer>
#include <QTcpSocket>

#include "webtesting.h"

namespace quibrano::testing {
namespace {

// An upgrade to the live state that carries no login.
QByteArray Upgrade(const QByteArray& connection, const QByteArray& upgrade) {
  return "GET /api/live HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1\r\nConnection: " + connection +
         "\r\nUpgrade: " + upgrade + "\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
}

// A POST of many fields whose body is an upgrade of its own: a reader that
// drops the fields past its count also drops the Content-Length, and reads
// the body as the next request.
QByteArray SmuggledInBody(int fields) {
  const QByteArray inner = Upgrade("Upgrade", "websocket");
  QByteArray s = "POST /api/logout HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(inner.size()) + "\r\n";
  for (int i = 0; i < fields; ++i) s += "X-F" + QByteArray::number(i) + ": 1\r\n";
  return s + "\r\n" + inner;
}

struct AmbiguousCase {
  const char* name;
  QByteArray bytes;
};

class WebAmbiguous : public WebTest, public ::testing::WithParamInterface<AmbiguousCase> {};

// Everything the server sends back, until it closes the connection.
QByteArray AllItSends(HttpConnection& c) {
  QByteArray all;
  QElapsedTimer since;
  since.start();
  while (since.elapsed() < 8000) {
    (void)QTest::qWaitFor([&] { return c.Socket().bytesAvailable() > 0 || c.Socket().state() != QAbstractSocket::ConnectedState; }, 500);
    all += c.Socket().readAll();
    if (c.Socket().state() != QAbstractSocket::ConnectedState) break;
  }
  return all;
}

TEST_P(WebAmbiguous, OneRefusalNoLiveState) {
  Start();
  HttpConnection c(port_);
  ASSERT_TRUE(c.Connected());
  c.Send(GetParam().bytes);
  const QByteArray all = AllItSends(c);
  EXPECT_FALSE(all.contains(" 101 ")) << all.left(300).toStdString();
  EXPECT_FALSE(all.contains("\"state\"")) << all.left(300).toStdString();
  EXPECT_EQ(all.count("HTTP/1.1 "), 1) << "one answer, from one reading: " << all.left(600).toStdString();
  EXPECT_TRUE(all.startsWith("HTTP/1.1 4")) << all.left(300).toStdString();
  EXPECT_NE(c.Socket().state(), QAbstractSocket::ConnectedState);
  EXPECT_EQ(server_->LiveClients(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WebAmbiguous,
    ::testing::Values(AmbiguousCase{"VerticalTabBeforeUpgrade", Upgrade("\vUpgrade", "websocket")},
                      AmbiguousCase{"FormFeedAfterUpgrade", Upgrade("Upgrade\f", "websocket")},
                      AmbiguousCase{"VerticalTabBeforeWebsocket", Upgrade("Upgrade", "\vwebsocket")},
                      AmbiguousCase{"NulInAField", Upgrade(QByteArray("Upgrade\0", 8), "websocket")},
                      AmbiguousCase{"TwoUpgradeFields", Upgrade("Upgrade", "h2c\r\nUpgrade: websocket")},
                      AmbiguousCase{"UpgradeInTheBodyOfAHundredAndOneFields", SmuggledInBody(101)},
                      AmbiguousCase{"TwoContentLengths",
                                    "POST /api/logout HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
                                    "Content-Length: 0\r\n\r\n"},
                      AmbiguousCase{"FoldedField", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: 1\r\n Upgrade: websocket\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Pings after a refused upgrade are never answered: the connection is
// closed, and what the client keeps sending is not held.
TEST_F(WebTest, PingsWithoutALoginAreNeitherAnsweredNorHeld) {
  Start();
  QTcpSocket flood;
  flood.setReadBufferSize(4096);  // reads little of what comes back
  flood.connectToHost(QHostAddress(QHostAddress::LocalHost), port_);
  ASSERT_TRUE(QTest::qWaitFor([&] { return flood.state() == QAbstractSocket::ConnectedState; }, 3000));
  flood.write(Upgrade("\vUpgrade", "websocket"));
  const QByteArray ping = QByteArray("\x89\xfd", 2) + QByteArray(4, '\0') + QByteArray(125, 'p');
  const QByteArray batch = ping.repeated(1000);
  const long before = ResidentKib();
  long peak = before;
  QElapsedTimer since;
  since.start();
  qint64 sent = 0;
  while (flood.state() == QAbstractSocket::ConnectedState && since.elapsed() < 30000) {
    if (flood.bytesToWrite() < 1024 * 1024) {
      flood.write(batch);
      sent += batch.size();
    }
    QTest::qWait(5);
    peak = std::max(peak, ResidentKib());
  }
  std::printf("closed after %lld KiB of pings, %lld ms; resident %ld -> peak %ld KiB\n", static_cast<long long>(sent / 1024),
              static_cast<long long>(since.elapsed()), before, peak);
  EXPECT_NE(flood.state(), QAbstractSocket::ConnectedState);
  EXPECT_FALSE(flood.readAll().contains(" 101 "));
  EXPECT_LT(peak - before, 40 * 1024);
  EXPECT_EQ(server_->LiveClients(), 0u);
}

struct CloseCase {
  const char* name;
  QByteArray request;
  bool closes;
};

class WebConnectionEnd : public WebTest, public ::testing::WithParamInterface<CloseCase> {};

// A client that says it is done gets its answer and the end of the
// connection, not ten seconds of an open socket.
TEST_P(WebConnectionEnd, ClosedWhenTheClientAsks) {
  WebOptions options = Options();
  options.limits.idleMs = 600'000;
  StartWith(options);
  HttpConnection c(port_);
  ASSERT_TRUE(c.Connected());
  const HttpReply r = c.Call(GetParam().request);
  EXPECT_EQ(r.status, 200) << r.head.toStdString();
  if (GetParam().closes) {
    EXPECT_TRUE(c.WaitClosed(5000));
  } else {
    EXPECT_EQ(c.Call(RequestBytes("GET", "/page.css")).status, 200);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WebConnectionEnd,
    ::testing::Values(CloseCase{"ConnectionClose", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", true},
                      CloseCase{"Http10", "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", true},
                      CloseCase{"Http10KeepAlive", "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n", false},
                      CloseCase{"Http11", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quibrano::testing

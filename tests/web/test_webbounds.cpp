// What a client can make the web server do, whatever it sends: refused as
// early as it can be, memory bounded, and a legitimate client still served.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTimer>
#include <QWebSocket>
#include <functional>

#include "webtesting.h"

namespace quibrano::testing {
namespace {

const QHostAddress kOther("127.0.0.2");  // the legitimate client's own address

class WebBounds : public WebTest {
 protected:
  // The page is still served to a client from another address.
  void ExpectStillServed() {
    HttpConnection c(port_, kOther);
    ASSERT_TRUE(c.Connected());
    const HttpReply r = c.Call(RequestBytes("GET", "/"));
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.contains("<html")) << r.body.left(200).toStdString();
  }
};

struct OversizeCase {
  const char* name;
  QByteArray head;
  int status;
};

class WebOversize : public WebBounds, public ::testing::WithParamInterface<OversizeCase> {};

// The answer comes before the rest is read, and the connection ends.
TEST_P(WebOversize, AnsweredAndClosed) {
  Start();
  HttpConnection c(port_);
  ASSERT_TRUE(c.Connected());
  const HttpReply r = c.Call(GetParam().head);
  EXPECT_EQ(r.status, GetParam().status) << r.head.toStdString();
  EXPECT_TRUE(r.body.contains("\"error\"")) << r.body.toStdString();
  EXPECT_TRUE(c.WaitClosed(5000));
  ExpectStillServed();
}

QByteArray ManyFields(int n) {
  QByteArray s = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; i < n; ++i) s += "X-Field-" + QByteArray::number(i) + ": 1\r\n";
  return s + "\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Table, WebOversize,
    ::testing::Values(
        OversizeCase{"TenThousandFields", ManyFields(10000), 431},
        OversizeCase{"OneLongField", "GET / HTTP/1.1\r\nX: " + QByteArray(17 * 1024, 'a') + "\r\n\r\n", 431},
        OversizeCase{"HundredMegabyteBody", "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 104857600\r\n\r\n", 413},
        OversizeCase{"BodyOneOverTheBound", "PUT /api/config/holidays HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", 413},
        OversizeCase{"ChunkedBody", "POST /api/login HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
        OversizeCase{"NotHttp", "\x16\x03\x01\x02\x01\xfc\x03\x03\r\n\r\n", 400}),
    [](const auto& info) { return std::string(info.param.name); });

// A client that sends the 100 MB it announced: answered 413, and the
// program does not take the megabytes in.
TEST_F(WebBounds, HundredMegabytesSentAnywayAreNotHeld) {
  Start();
  const long before = ResidentKib();
  HttpConnection c(port_);
  ASSERT_TRUE(c.Connected());
  c.Send("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 104857600\r\n\r\n");
  const QByteArray chunk(1024 * 1024, 'x');
  long peak = before;
  for (int i = 0; i < 100 && c.Socket().state() == QAbstractSocket::ConnectedState; ++i) {
    c.Socket().write(chunk);
    (void)QTest::qWaitFor([&] { return c.Socket().bytesToWrite() < 4 * 1024 * 1024; }, 200);
    peak = std::max(peak, ResidentKib());
  }
  const HttpReply r = c.Read(3000);
  EXPECT_EQ(r.status, 413);
  c.Socket().abort();
  // The client's own unsent bytes live in this process too; what the server
  // holds stays far below what was sent.
  std::printf("resident before %ld KiB, peak while 100 MB came %ld KiB\n", before, peak);
  EXPECT_LT(peak - before, 40 * 1024);
  ExpectStillServed();
}

// One byte every few seconds: the request must be whole within its limit.
TEST_F(WebBounds, DribbledRequestTimesOut) {
  Start();  // the real limit: 10 s from the first byte
  HttpConnection c(port_);
  ASSERT_TRUE(c.Connected());
  const QByteArray request = RequestBytes("GET", "/api/state");
  QElapsedTimer since;
  since.start();
  HttpReply r;
  for (int i = 0; i < request.size() - 1 && r.status == 0; ++i) {
    c.Send(request.mid(i, 1));
    r = c.Read(5000);  // one byte every 5 s, or the answer
  }
  EXPECT_EQ(r.status, 408) << r.head.toStdString();
  std::printf("408 after %lld ms\n", static_cast<long long>(since.elapsed()));
  EXPECT_GE(since.elapsed(), 9500);
  EXPECT_TRUE(c.WaitClosed(5000));
  EXPECT_EQ(server_->Gate()->Counters().timedOut, 1u);
}

// A connection that sends nothing, or nothing more, is closed.
TEST_F(WebBounds, IdleConnectionsClose) {
  WebOptions options = Options();
  options.limits.idleMs = 500;
  StartWith(options);
  HttpConnection silent(port_);
  HttpConnection afterOne(port_);
  ASSERT_TRUE(silent.Connected());
  ASSERT_TRUE(afterOne.Connected());
  EXPECT_EQ(afterOne.Call(RequestBytes("GET", "/")).status, 200);
  EXPECT_TRUE(silent.WaitClosed(5000));
  EXPECT_TRUE(afterOne.WaitClosed(5000));
  EXPECT_EQ(server_->Gate()->Connections(), 0u);
}

// The live WebSocket opened on a raw socket, as a hostile client would:
// true once the server has answered 101 (the answer is left unread).
bool OpenLive(QTcpSocket& socket, quint16 port, const QByteArray& cookie) {
  socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
  if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 3000)) return false;
  socket.write(RequestBytes("GET", "/api/live", {},
                            {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Version", "13"},
                             {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}, {"Cookie", cookie},
                             {"Origin", "http://127.0.0.1"}}));
  return QTest::qWaitFor([&] { return socket.peek(12).startsWith("HTTP/1.1 101"); }, 3000);
}

// A client that stops reading the live state is dropped once about a
// megabyte waits for it in the program (beyond what the kernel's buffers
// took), so it cannot make the program keep every message; a client that
// reads gets every one. (Resident memory says little here: the sanitizer
// keeps freed memory in quarantine.)
TEST_F(WebBounds, LiveClientThatNeverReadsIsDropped) {
  for (auto& relay : backend_.state.relays) relay.caption = std::string(500, 'x');  // about 4 KB a message
  Start();
  const QByteArray cookie = LogIn();
  QTcpSocket stalled;
  stalled.setReadBufferSize(4096);  // Qt stops taking bytes from the kernel
  ASSERT_TRUE(OpenLive(stalled, port_, cookie));

  LiveClient reader(port_, cookie);
  ASSERT_TRUE(QTest::qWaitFor([&] { return reader.Count() == 1 && server_->LiveClients() == 2; }, 30000));
  const qsizetype size = reader.Bytes(0);

  // Paced by what the reader took: it shares this event loop with the
  // server, so a burst would leave it behind as well on a slower machine.
  // Only the client that reads nothing falls behind.
  const int ahead = 64;  // about 480 KB, well below what the program holds for a client
  int sent = 0;
  const auto readerHasRoom = [&] { return static_cast<int>(reader.Count()) + ahead > sent + 1; };
  QTimer wake;  // the loop waits for events; this one always comes
  wake.start(100);
  QElapsedTimer since;
  since.start();
  while (server_->LiveClients() == 2 && sent < 20000 && since.elapsed() < 240000) {
    while (readerHasRoom() && server_->LiveClients() == 2) {
      backend_.CommandRelay(0, RelayCommand::Toggle, "test");
      ++sent;
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  const qint64 offered = static_cast<qint64>(sent) * size;
  std::printf("stalled client dropped after %d messages of %lld bytes (%lld KiB)\n", sent,
              static_cast<long long>(size), static_cast<long long>(offered / 1024));
  EXPECT_EQ(server_->LiveClients(), 1u) << "the stalled client is gone, the reader stays";
  // The kernel's socket buffers on loopback take a few megabytes; the rest
  // is what the program held, at most its megabyte and a message.
  EXPECT_LT(offered, 16 * 1024 * 1024);
  EXPECT_TRUE(reader.WaitFor(static_cast<size_t>(sent) + 1, 60000)) << reader.Count() << " of " << sent + 1;
  ExpectStillServed();
}

// The WebSocket layer answers pings by itself, outside the live state's
// own count: a client that pings without end and reads nothing is dropped
// all the same, before its answers pile up.
TEST_F(WebBounds, LiveClientPingingWithoutReadingIsDropped) {
  Start();
  const QByteArray cookie = LogIn();
  QTcpSocket flood;
  flood.setReadBufferSize(4096);
  ASSERT_TRUE(OpenLive(flood, port_, cookie));
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_->LiveClients() == 1; }, 3000));
  // Masked pings with the largest payload a control frame may carry.
  const QByteArray ping = QByteArray("\x89\xfd", 2) + QByteArray(4, '\0') + QByteArray(125, 'p');
  const QByteArray batch = ping.repeated(1000);
  QElapsedTimer since;
  since.start();
  qint64 sent = 0;
  while (server_->LiveClients() == 1 && since.elapsed() < 120000) {
    if (flood.bytesToWrite() < 1024 * 1024) {
      flood.write(batch);
      sent += batch.size();
    }
    QTest::qWait(5);
  }
  std::printf("pinging client dropped after %lld KiB of pings, %lld ms\n", static_cast<long long>(sent / 1024),
              static_cast<long long>(since.elapsed()));
  EXPECT_EQ(server_->LiveClients(), 0u);
  ExpectStillServed();
}

// A masked client frame: its header, then payload bytes of its own.
QByteArray ClientFrameHead(quint64 length) {
  QByteArray f("\x81", 1);
  if (length < 126) {
    f += static_cast<char>(0x80 | length);
  } else {
    f += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((length >> shift) & 0xff);
  }
  return f + QByteArray(4, '\0');  // a zero mask leaves the payload as it is
}

struct FrameCase {
  const char* name;
  QByteArray bytes;
};

class WebLiveFrames : public WebBounds, public ::testing::WithParamInterface<FrameCase> {};

// The page sends nothing that matters: a client's frame beyond a few
// kilobytes ends its connection before the server takes it in.
TEST_P(WebLiveFrames, OversizedFrameEndsTheConnection) {
  Start();
  const QByteArray cookie = LogIn();
  QTcpSocket client;
  ASSERT_TRUE(OpenLive(client, port_, cookie));
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_->LiveClients() == 1; }, 3000));
  const long before = ResidentKib();
  client.write(GetParam().bytes);
  EXPECT_TRUE(QTest::qWaitFor([&] { return server_->LiveClients() == 0; }, 5000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return client.state() == QAbstractSocket::UnconnectedState; }, 5000));
  EXPECT_LT(ResidentKib() - before, 16 * 1024);
  ExpectStillServed();
}

INSTANTIATE_TEST_SUITE_P(
    Table, WebLiveFrames,
    ::testing::Values(FrameCase{"OneMegabyteMessage", ClientFrameHead(1 << 20) + QByteArray(1 << 20, 'a')},
                      FrameCase{"FrameAnnouncingExabytes", ClientFrameHead(0x7fffffffffffffffULL) + "abc"},
                      FrameCase{"EndlessContinuation",
                                [] {
                                  // a text frame without FIN, then continuation frames far past the bound
                                  QByteArray b = ClientFrameHead(100);
                                  b[0] = 0x01;
                                  b += QByteArray(100, 'a');
                                  for (int i = 0; i < 100; ++i) {
                                    QByteArray c = ClientFrameHead(100);
                                    c[0] = 0x00;
                                    b += c + QByteArray(100, 'a');
                                  }
                                  return b;
                                }()}),
    [](const auto& info) { return std::string(info.param.name); });

// Connections opened in batches the listen queue takes, each batch
// settled before the next: accepted or refused.
void Flood(WebServer& server, std::vector<std::unique_ptr<HttpConnection>>& flood, int n,
           const std::function<QHostAddress(int)>& from) {
  const WebGate& gate = *server.Gate();
  const auto settled = [&] {
    const GateCounters& c = gate.Counters();
    return c.accepted + c.refusedAddressFull + c.refusedServerFull;
  };
  const uint64_t start = settled();
  for (int i = 0; i < n; i += 40) {
    for (int k = i; k < std::min(n, i + 40); ++k) flood.push_back(std::make_unique<HttpConnection>(server.Port(), from(k)));
    const uint64_t want = start + static_cast<uint64_t>(std::min(n, i + 40));
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled() >= want; }, 10000)) << settled() << " of " << want;
  }
}

// A thousand connections from one address hold sixteen places; the rest
// are refused at once.
TEST_F(WebBounds, ThousandConnectionsFromOneAddress) {
  WebOptions options = Options();
  options.limits.idleMs = 600'000;
  StartWith(options);
  std::vector<std::unique_ptr<HttpConnection>> flood;
  Flood(*server_, flood, 1000, [](int) { return QHostAddress(QHostAddress::LocalHost); });
  EXPECT_EQ(server_->Gate()->ConnectionsFrom(QHostAddress::LocalHost), 16u);
  EXPECT_EQ(server_->Gate()->Counters().refusedAddressFull, 984u);
  ExpectStillServed();
}

// From many addresses the places fill up; a newcomer takes the place of
// the longest idle connection, so the page is served all the same.
TEST_F(WebBounds, FullServerMakesRoomForANewcomer) {
  WebOptions options = Options();
  options.limits.idleMs = 600'000;
  StartWith(options);
  std::vector<std::unique_ptr<HttpConnection>> flood;
  Flood(*server_, flood, 300, [](int i) { return QHostAddress(QStringLiteral("127.0.1.%1").arg(i % 250 + 1)); });
  EXPECT_EQ(server_->Gate()->Connections(), 256u);
  EXPECT_EQ(server_->Gate()->Counters().evicted, 44u);
  ExpectStillServed();
  EXPECT_EQ(server_->Gate()->Counters().evicted, 45u);
}

struct PathCase {
  const char* path;
  int status;
};

class WebPaths : public WebBounds, public ::testing::WithParamInterface<PathCase> {};

// Only the page's own files are files; everything answers with the
// security headers.
TEST_P(WebPaths, OnlyThePageIsServed) {
  Start();
  const HttpReply r = Call(port_, "GET", GetParam().path);
  EXPECT_EQ(r.status, GetParam().status) << GetParam().path;
  EXPECT_EQ(r.Header("Content-Security-Policy"), "default-src 'self'");
  EXPECT_EQ(r.Header("X-Frame-Options"), "DENY");
}

INSTANTIATE_TEST_SUITE_P(Table, WebPaths,
                         ::testing::Values(PathCase{"/", 200}, PathCase{"/index.html", 200}, PathCase{"/page.js", 200},
                                           PathCase{"/page.css", 200}, PathCase{"/icon.svg", 200},
                                           PathCase{"/../relf.ini", 404}, PathCase{"/%2e%2e/relf.ini", 404},
                                           PathCase{"/relf.ini", 404}, PathCase{"/quibrano.conf", 404},
                                           PathCase{"//etc/passwd", 404}, PathCase{"/page.js/../../relf.ini", 404},
                                           PathCase{"/api/../relf.ini", 404}, PathCase{"/api/nothing", 401},
                                           PathCase{"/index.html%00.js", 404}));

// A port that another program holds is said once and tried again until
// it comes free.
TEST_F(WebBounds, BusyPortIsTriedAgain) {
  QTcpServer holder;
  ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, testsupport::FreeTcpPort()));
  WebOptions options = Options();
  options.port = holder.serverPort();
  server_ = std::make_unique<WebServer>(backend_, guard_);
  ASSERT_TRUE(server_->Start(options));
  EXPECT_FALSE(server_->Listening());
  EXPECT_TRUE(journal_.Has("web page port " + std::to_string(options.port) + " not opened"));
  holder.close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return server_->Listening(); }, WebServer::kRetryMs * 3));
  EXPECT_TRUE(journal_.Has("web page listening on http://127.0.0.1:" + std::to_string(options.port)));
}

// Without a password the page stays on loopback, and the journal says why.
TEST_F(WebBounds, EmptyPasswordKeepsItOnLoopback) {
  backend_.password.clear();
  WebOptions options = Options();
  options.listen = "";
  StartWith(options);
  EXPECT_TRUE(server_->Address().isLoopback());
  EXPECT_TRUE(journal_.Has("the remote password is empty, so the web page listens on loopback only instead of every interface"));
}

}  // namespace
}  // namespace quibrano::testing

// HTTPS with certificates the test makes with the openssl command: the API
// and the live state over TLS, a Secure cookie, the bounds before the
// handshake, and files that cannot serve (the page stays off and says why,
// never plain HTTP instead; fixed files are taken without a restart).
#include <QFile>
#include <functional>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QSslSocket>
#include <QWebSocket>

#include "webtesting.h"

namespace quibrano::testing {
namespace {

QSslConfiguration ClientTls() {
  QSslConfiguration c = QSslConfiguration::defaultConfiguration();
  c.setPeerVerifyMode(QSslSocket::VerifyNone);  // self-signed; the test compares the certificate itself
  return c;
}

bool Openssl(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("openssl"), args);
  return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

class WebTls : public WebTest {
 public:
  struct Pair {
    std::string cert, key;
  };

  // A self-signed certificate for 127.0.0.1 and its key ("ec" or "rsa:2048").
  Pair Make(const QString& name, const QString& kind = QStringLiteral("ec")) {
    const QString cert = dir_.filePath(name + ".crt"), key = dir_.filePath(name + ".key");
    QStringList args = {"req", "-x509", "-newkey", kind};
    if (kind == "ec") args << "-pkeyopt" << "ec_paramgen_curve:prime256v1";
    args << "-nodes" << "-keyout" << key << "-out" << cert << "-days" << "2" << "-subj" << "/CN=" + name
         << "-addext" << "subjectAltName=IP:127.0.0.1";
    EXPECT_TRUE(Openssl(args)) << "openssl req for " << name.toStdString();
    return {cert.toStdString(), key.toStdString()};
  }
  std::string File(const QString& name, const QByteArray& bytes) {
    QFile f(dir_.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName().toStdString();
  }

 protected:
  WebOptions With(const Pair& pair) {
    WebOptions options = Options();
    options.cert = pair.cert;
    options.key = pair.key;
    return options;
  }
  static QSslCertificate CertOf(const Pair& pair) {
    return QSslCertificate::fromPath(QString::fromStdString(pair.cert)).value(0);
  }
  // The certificate a new HTTPS connection is shown.
  QSslCertificate Shown() {
    HttpConnection c(port_, QHostAddress::LocalHost, ClientTls());
    if (!c.Connected()) return QSslCertificate();
    return static_cast<QSslSocket&>(c.Socket()).peerCertificate();
  }
  HttpReply CallTls(const QByteArray& method, const QByteArray& path, const QByteArray& body = {},
                    const Headers& headers = {}, const QHostAddress& from = QHostAddress(QHostAddress::LocalHost)) {
    HttpConnection c(port_, from, ClientTls());
    if (!c.Connected()) return {};
    return c.Call(RequestBytes(method, path, body, headers));
  }

  QTemporaryDir dir_;
};

// The page, the API and the live state over TLS; the cookie is Secure and
// a change must come from the https origin.
TEST_F(WebTls, ApiAndLiveStateOverHttps) {
  const Pair pair = Make("rsa", "rsa:2048");
  StartWith(With(pair));
  EXPECT_TRUE(server_->Https());
  EXPECT_TRUE(journal_.Has("web page listening on https://127.0.0.1:" + std::to_string(port_)));
  EXPECT_EQ(Shown(), CertOf(pair));

  const HttpReply page = CallTls("GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(page.body.contains("<html"));
  const HttpReply login = CallTls("POST", "/api/login", R"({"password": "geheim"})");
  ASSERT_EQ(login.status, 204) << login.body.toStdString();
  const QByteArray setCookie = login.Header("Set-Cookie");
  EXPECT_TRUE(setCookie.contains("; Secure")) << setCookie.toStdString();
  EXPECT_TRUE(setCookie.contains("; HttpOnly")) << setCookie.toStdString();
  const QByteArray cookie = setCookie.left(setCookie.indexOf(';'));

  EXPECT_EQ(CallTls("GET", "/api/state", {}, {{"Cookie", cookie}}).status, 200);
  EXPECT_EQ(CallTls("POST", "/api/relays/2", R"({"state": "on"})", {{"Cookie", cookie}, {"Origin", "http://127.0.0.1"}}).status,
            403)
      << "the page's origin is https now";
  EXPECT_TRUE(backend_.calls.empty());
  EXPECT_EQ(CallTls("POST", "/api/relays/2", R"({"state": "on"})", {{"Cookie", cookie}, {"Origin", "https://127.0.0.1"}}).status,
            200);
  EXPECT_EQ(backend_.calls, std::vector<std::string>{"relay 2 on (web 127.0.0.1)"});

  LiveClient live(port_, cookie, ClientTls());
  ASSERT_TRUE(live.WaitFor(1));
  EXPECT_EQ(live.Message(0).value("type").toString(), "state");
  EXPECT_EQ(server_->LiveClients(), 1u);
}

// Plain HTTP to the HTTPS port: no page, no answer in plain text, the
// connection ends.
TEST_F(WebTls, PlainHttpGetsNoPage) {
  StartWith(With(Make("a")));
  HttpConnection plain(port_);
  ASSERT_TRUE(plain.Connected());
  plain.Send(RequestBytes("GET", "/"));
  EXPECT_TRUE(plain.WaitClosed(5000));
  const QByteArray rest = plain.Socket().readAll();
  EXPECT_FALSE(rest.contains("HTTP/1.1")) << rest.toStdString();
  EXPECT_FALSE(rest.contains("<html"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return server_->Gate()->Connections() == 0; }, 5000));
}

// The gate's bounds hold before the handshake: a client that opens TLS and
// never finishes it is closed as an idle one, one address holds 16 places,
// and another client is served meanwhile.
TEST_F(WebTls, BoundsHoldBeforeTheHandshake) {
  WebOptions options = With(Make("a"));
  options.limits.idleMs = 1000;
  StartWith(options);
  HttpConnection silent(port_);
  HttpConnection halfHello(port_);
  ASSERT_TRUE(silent.Connected());
  ASSERT_TRUE(halfHello.Connected());
  // A record header that promises a ClientHello that never comes.
  halfHello.Send(QByteArray::fromHex("160301020001"));
  EXPECT_TRUE(silent.WaitClosed(5000));
  EXPECT_TRUE(halfHello.WaitClosed(5000));
  EXPECT_GE(server_->Gate()->Counters().idleClosed, 2u);

  std::vector<std::unique_ptr<HttpConnection>> held;
  for (int i = 0; i < 20; ++i) held.push_back(std::make_unique<HttpConnection>(port_));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const GateCounters& c = server_->Gate()->Counters();
        return c.refusedAddressFull == 4 && server_->Gate()->ConnectionsFrom(QHostAddress::LocalHost) == 16;
      },
      5000))
      << server_->Gate()->Counters().refusedAddressFull;
  EXPECT_EQ(CallTls("GET", "/", {}, {}, QHostAddress("127.0.0.2")).status, 200);
}

struct BadFiles {
  const char* name;
  // The cert and key paths, made in the fixture.
  std::function<std::pair<std::string, std::string>(WebTls&)> files;
  const char* why;  // in the journal line
};

class WebTlsBadFiles : public WebTls, public ::testing::WithParamInterface<BadFiles> {};

// Files that cannot serve: nothing listens, not even plain HTTP, and the
// journal says which file is wrong and how.
TEST_P(WebTlsBadFiles, StaysOffAndSaysWhy) {
  const auto [cert, key] = GetParam().files(*this);
  WebOptions options = Options();
  options.port = testsupport::FreeTcpPort();
  options.listen = "";  // every interface: the case where plain HTTP would hurt most
  options.cert = cert;
  options.key = key;
  server_ = std::make_unique<WebServer>(backend_, guard_);
  EXPECT_FALSE(server_->Start(options));
  EXPECT_FALSE(server_->Listening());
  QTcpSocket probe;
  probe.connectToHost(QHostAddress::LocalHost, options.port);
  EXPECT_FALSE(probe.waitForConnected(1000)) << "something listens on the port";
  const std::vector<std::string> lines = journal_.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("the web page is off: "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(GetParam().why), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("does not fall back to plain HTTP"), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(
    Table, WebTlsBadFiles,
    ::testing::Values(
        BadFiles{"MissingCert",
                 [](WebTls& t) { return std::make_pair(std::string("/nonexistent/web.crt"), t.Make("a").key); },
                 "cert /nonexistent/web.crt cannot be read"},
        BadFiles{"KeyIsAFolder", [](WebTls& t) { return std::make_pair(t.Make("a").cert, std::string("/tmp")); },
                 "key /tmp cannot be read"},
        BadFiles{"OnlyCert", [](WebTls& t) { return std::make_pair(t.Make("a").cert, std::string()); },
                 "HTTPS needs both cert and key; only cert is set"},
        BadFiles{"KeyOfAnotherCertificate",
                 [](WebTls& t) { return std::make_pair(t.Make("a").cert, t.Make("b").key); },
                 "does not belong to the certificate in"},
        BadFiles{"KeyWithPassphrase",
                 [](WebTls& t) {
                   const auto pair = t.Make("a");
                   const std::string locked = pair.key + ".locked";
                   EXPECT_TRUE(Openssl({"pkey", "-in", QString::fromStdString(pair.key), "-aes256", "-passout",
                                        "pass:geheim", "-out", QString::fromStdString(locked)}));
                   return std::make_pair(pair.cert, locked);
                 },
                 "is protected by a passphrase"},
        BadFiles{"CertNotPem",
                 [](WebTls& t) { return std::make_pair(t.File("junk.crt", "no certificate\n"), t.Make("a").key); },
                 "holds no PEM certificate"},
        BadFiles{"KeyNotPem",
                 [](WebTls& t) { return std::make_pair(t.Make("a").cert, t.File("junk.key", QByteArray(3000, 'k'))); },
                 "holds no PEM private key"}),
    [](const auto& info) { return std::string(info.param.name); });

// A key that comes later (a certificate still being issued) is read again
// until it serves; then the page listens with HTTPS.
TEST_F(WebTls, FilesThatComeLaterAreTaken) {
  const Pair pair = Make("a");
  const std::string later = pair.key + ".later";
  WebOptions options = With({pair.cert, later});
  options.port = testsupport::FreeTcpPort();
  server_ = std::make_unique<WebServer>(backend_, guard_);
  EXPECT_FALSE(server_->Start(options));
  EXPECT_TRUE(journal_.Has("key " + later + " cannot be read"));
  ASSERT_TRUE(QFile::copy(QString::fromStdString(pair.key), QString::fromStdString(later)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_->Listening(); }, WebServer::kRetryMs * 3));
  port_ = server_->Port();
  EXPECT_EQ(Shown(), CertOf(pair));
  EXPECT_EQ(CallTls("GET", "/").status, 200);
}

// A renewed certificate is taken without a restart; a renewal whose key does
// not fit keeps the certificate in use.
TEST_F(WebTls, RenewedCertificateIsTaken) {
  const Pair first = Make("first");
  const Pair served = {dir_.filePath("served.crt").toStdString(), dir_.filePath("served.key").toStdString()};
  const auto put = [](const std::string& from, const std::string& to) {
    QFile::remove(QString::fromStdString(to));
    return QFile::copy(QString::fromStdString(from), QString::fromStdString(to));
  };
  ASSERT_TRUE(put(first.cert, served.cert) && put(first.key, served.key));
  StartWith(With(served));
  EXPECT_EQ(Shown(), CertOf(first));

  const Pair second = Make("second");
  ASSERT_TRUE(put(second.cert, served.cert));  // the key not yet
  ASSERT_TRUE(QTest::qWaitFor([&] { return journal_.Has("the changed certificate is not used: key "); },
                              WebServer::kRetryMs * 3));
  EXPECT_EQ(Shown(), CertOf(first));

  ASSERT_TRUE(put(second.key, served.key));
  ASSERT_TRUE(QTest::qWaitFor([&] { return journal_.Has("web page certificate reloaded from " + served.cert); },
                              WebServer::kRetryMs * 3));
  EXPECT_EQ(Shown(), CertOf(second));
}

}  // namespace
}  // namespace quibrano::testing

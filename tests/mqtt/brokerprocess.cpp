#include "brokerprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace quibrano::testing {
namespace {

constexpr const char* kBroker = "/usr/sbin/mosquitto";

uint16_t FreePort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

bool Accepts(uint16_t port) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  return socket.waitForConnected(200);
}

}  // namespace

BrokerProcess::BrokerProcess(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.setStandardOutputFile(QProcess::nullDevice());
}

BrokerProcess::~BrokerProcess() { Kill(); }

bool BrokerProcess::WriteConfig() {
  if (!dir_.isValid()) {
    error_ = "no temporary folder";
    return false;
  }
  // "user root": a broker started as root keeps reading the test's own
  // files instead of turning into the mosquitto user.
  QByteArray config = "listener " + QByteArray::number(port_) +
                      " 127.0.0.1\npersistence false\nuser root\nlog_type error\n";
  if (user_.empty()) {
    config += "allow_anonymous true\n";
  } else {
    const QString passwords = dir_.filePath("passwords");
    QFile::remove(passwords);
    const int rc = QProcess::execute("/usr/bin/mosquitto_passwd",
                                     {"-c", "-b", passwords, QString::fromStdString(user_),
                                      QString::fromStdString(password_)});
    if (rc != 0) {
      error_ = "mosquitto_passwd failed";
      return false;
    }
    config += "allow_anonymous false\npassword_file " + passwords.toUtf8() + "\n";
  }
  if (tls_) {
    const QByteArray d = dir_.path().toUtf8() + "/";
    config += "cafile " + d + "ca.crt\ncertfile " + d + "server.crt\nkeyfile " + d + "server.key\n";
  }
  config += QByteArray::fromStdString(extra_);
  QFile file(dir_.filePath("mosquitto.conf"));
  if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size()) {
    error_ = "cannot write the broker's configuration";
    return false;
  }
  return true;
}

std::string BrokerProcess::UseTls() {
  if (!dir_.isValid()) {
    error_ = "no temporary folder";
    return {};
  }
  const QString d = dir_.path() + "/";
  {
    QFile ext(d + "server.ext");
    if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=IP:127.0.0.1\n") <= 0) {
      error_ = "cannot write the certificate extension";
      return {};
    }
  }
  const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  const QList<QStringList> steps = {
      QStringList{"req", "-x509"} + ec +
          QStringList{"-keyout", d + "ca.key", "-out", d + "ca.crt", "-days", "2", "-subj", "/CN=Test CA"},
      QStringList{"req"} + ec + QStringList{"-keyout", d + "server.key", "-out", d + "server.csr", "-subj", "/CN=127.0.0.1"},
      QStringList{"x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.crt", "-CAkey", d + "ca.key",
                  "-CAcreateserial", "-out", d + "server.crt", "-days", "2", "-extfile", d + "server.ext"},
  };
  for (const QStringList& step : steps) {
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start("openssl", step);
    if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0) {
      error_ = "openssl " + step.first().toStdString() + " failed: " + openssl.readAll().toStdString();
      return {};
    }
  }
  tls_ = true;
  return (d + "ca.crt").toStdString();
}

bool BrokerProcess::Prepare() {
  if (port_ != 0) return true;
  port_ = FreePort();
  if (port_ == 0) {
    error_ = "no free port";
    return false;
  }
  return WriteConfig();
}

bool BrokerProcess::Start() {
  if (process_.state() != QProcess::NotRunning) return true;
  if (!Prepare()) return false;
  process_.start(kBroker, {"-c", dir_.filePath("mosquitto.conf")});
  if (!process_.waitForStarted(5000)) {
    error_ = std::string("cannot start ") + kBroker + " (install it with scripts/install-deps.sh)";
    return false;
  }
  QElapsedTimer waited;
  waited.start();
  while (!Accepts(port_)) {
    if (process_.state() == QProcess::NotRunning || waited.elapsed() > 10000) {
      error_ = "the broker did not take connections on port " + std::to_string(port_);
      Kill();
      return false;
    }
    QThread::msleep(20);
  }
  return true;
}

void BrokerProcess::Kill() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.kill();
  process_.waitForFinished(5000);
}

}  // namespace quibrano::testing

// A real mosquitto broker for tests and benchmarks: its own configuration in
// a temporary folder, a free loopback port, no persistence (a restart starts
// empty), stopped with the object.
#pragma once

#include <QProcess>
#include <QTemporaryDir>
#include <cstdint>
#include <string>

namespace quibrano::testing {

class BrokerProcess {
 public:
  // user not empty: only that user with that password is let in.
  explicit BrokerProcess(std::string user = {}, std::string password = {});
  ~BrokerProcess();
  BrokerProcess(const BrokerProcess&) = delete;
  BrokerProcess& operator=(const BrokerProcess&) = delete;

  // Starts on a free port (the first time) or on the same port again, and
  // waits until it takes connections. False with Error() on failure.
  bool Start();
  // Before the first Start: the listener speaks TLS with a certificate for
  // 127.0.0.1 from a certificate authority made for this broker alone,
  // whose certificate file is returned (empty on failure, see Error()).
  std::string UseTls();
  // Chooses the port and writes the configuration without starting, so a
  // client can be pointed at a broker that is not there yet.
  bool Prepare();
  // Lines added to the configuration (a bridge's connection); before the
  // first Start.
  void AddConfig(std::string lines) { extra_ += lines; }
  // SIGKILL: the broker goes away without a word to its clients.
  void Kill();

  uint16_t Port() const { return port_; }
  // The broker's process id, 0 when it is not running.
  qint64 Pid() const { return process_.processId(); }
  const std::string& Error() const { return error_; }

 private:
  bool WriteConfig();

  std::string user_;
  std::string password_;
  QTemporaryDir dir_;
  QProcess process_;
  uint16_t port_ = 0;
  std::string error_;
  bool tls_ = false;
  std::string extra_;
};

}  // namespace quibrano::testing

// The remote control server: the protocol over a QTcpServer on the GUI
// thread. What happens to clients (logins, lockouts, connections, refusals,
// a port that cannot be opened) is logged in the category "quibrano.remote".
#pragma once

#include <QObject>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "loginguard.h"
#include "remoteview.h"
#include "store.h"

namespace quibrano {

class RemoteServer : public QObject {
  Q_OBJECT
 public:
  RemoteServer(Store& store, RemoteView& view, QObject* parent = nullptr);
  ~RemoteServer() override;

  // The Remote switch changed; on is its new state.
  void SwitchChanged(bool on);
  // The pending close of the second tick: stops listening, drops every
  // client and ends the drop sequence; when the switch has been ticked again
  // meanwhile, listens again at once on the stored port.
  void Close();
  // Closes at window close; the component is not used afterwards.
  void Release();

  // Where the server listens: an address text ("127.0.0.1", "::1"); empty
  // (the default) is every interface. Takes effect at the next open.
  void SetListenAddress(const std::string& address);
  // With retry on, a switch-on whose open fails leaves the switch on and
  // tries again every kRetryOpenMs until it opens or the switch goes off,
  // for a program without a window where nobody could tick it again.
  void SetRetryOpen(bool on);
  static constexpr int kRetryOpenMs = 5000;

  bool IsListening() const;
  uint16_t ListeningPort() const;
  bool RetryPending() const;

  // Open client connections, and the bytes they hold unread or unsent: what
  // the server costs at the moment.
  int ConnectionCount() const;
  int64_t BufferedBytes() const;
  // Passwords compared so far (a locked-out address gets no comparison).
  uint64_t PasswordComparisons() const;
  // What the server remembers per client address: password records and
  // addresses whose connection lines it counts. Bounded, whatever clients do.
  size_t AddressRecords() const;
  // The password guard of its logins, which the web page's logins share.
  LoginGuard& Guard();

 signals:
  // A logged-in client ("192.0.2.7:50123") sent a number: the relay word it
  // asks for. The server sets nothing itself; its owner applies the word.
  void relayWordAsked(quint8 word, const QString& peer);
  // One receive has been handled (its reply, if any, is written).
  void MessageHandled();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quibrano

// The controller's side of the leaves' view interfaces: what the link, the
// remote server and the two files report and read back, kept in the
// controller's report for the snapshot. Only the controller includes it.
#pragma once

#include "controller.h"
#include "fileviews.h"
#include "linkview.h"
#include "remoteview.h"
#include "snapshotbuilder.h"

namespace quibrano {

// What the leaves report and read back, handled by the controller alone.
class Controller::Leaves : public LinkView, public RemoteView, public ConfigView, public SettingsView {
 public:
  explicit Leaves(Controller& c) : c_(c) {}

  // --- LinkView ---
  void ShowPort(int32_t portNumber, bool open) override {
    (void)open;  // the run state comes with ShowRunState
    c_.reported_->port = PortName(portNumber);
    c_.Refresh();
  }
  void ShowAdapter(bool connected) override {
    const AdapterState now = connected ? AdapterState::Connected : AdapterState::NotConnected;
    const bool changed = now != c_.reported_->adapter;
    c_.reported_->adapter = now;
    c_.Refresh();
    if (changed) emit c_.adapterChanged(connected);
  }
  void ShowRelay(int r, bool on) override {
    if (r < 0 || r >= kRelays) return;
    const auto bit = static_cast<uint8_t>(1u << r);
    c_.sending_ = static_cast<uint8_t>(on ? c_.sending_ | bit : c_.sending_ & ~bit);
    // The poll cycle shows all six right after it wrote the relay byte.
    if (r != kRelays - 1) return;
    c_.reported_->sent = c_.sending_;
    c_.Refresh();
    emit c_.relayByteSent(c_.sending_);
  }
  void ShowInput(int k, bool closed) override {
    (void)closed;  // the store holds both
    // The debounce shows K1 then K2; the pair is reported once K2 is in.
    if (k != 1) return;
    c_.reported_->inputsShown = true;
    c_.Refresh();
    const int bits = (c_.store_.K1Closed ? 1 : 0) | (c_.store_.K2Closed ? 2 : 0);
    if (bits == c_.inputsShown_) return;
    c_.inputsShown_ = bits;
    emit c_.inputsChanged(c_.store_.K1Closed, c_.store_.K2Closed);
  }
  void ShowRunState(bool linkOpen) override {
    (void)linkOpen;  // the store and the link hold it
    c_.Refresh();
    emit c_.linkChanged(c_.state_.link);
  }
  void SetPortProblem(const std::string& reason) override {
    c_.reported_->portProblem = reason;
    c_.Refresh();
  }

  // --- RemoteView ---
  void ShowClients(int connected) override {
    c_.reported_->clients = connected;
    c_.Refresh();
  }
  void SwitchRemoteOff() override { c_.SetRemote(false); }
  void ShowDropWaiting(int clients) override {
    c_.reported_->dropWaiting = clients;
    c_.Refresh();
  }

  // --- ConfigView ---
  // The port item follows the store's port number.
  void SelectPortItem(int index) override { (void)index; c_.Refresh(); }
  void RefreshEditor() override {
    c_.Refresh();
    emit c_.configChanged("load");
  }

  // --- SettingsView ---
  std::string Caption(int i) const override { return c_.Caption(i); }
  void SetCaption(int i, const std::string& text) override {
    if (i < 0 || i >= 8) return;
    c_.reported_->captions[static_cast<size_t>(i)] = text;
    c_.Refresh();
  }
  bool RemoteSwitch() const override { return c_.reported_->remoteSwitch; }
  void SetRemoteSwitch(bool on) override { c_.SetRemoteSwitch(on); }

 private:
  Controller& c_;
};

}  // namespace quibrano

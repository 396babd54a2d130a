// What the two files read from and give to their owner. The controller
// implements these; tests fake them.
#pragma once

#include <string>

namespace quibrano {

// A configuration load selects the port item and refreshes the editor.
class ConfigView {
 public:
  virtual ~ConfigView() = default;
  // The port list's item the configuration names, shown without choosing
  // the port again; -1 or any index outside 0..7 names no item.
  virtual void SelectPortItem(int index) = 0;
  // The editor shows the loaded tables.
  virtual void RefreshEditor() = 0;
};

// What the settings file carries that the controller holds. The remote port and
// password are not here: the file takes them from the store, so text typed
// into the remote access dialog but never confirmed is never saved.
class SettingsView {
 public:
  virtual ~SettingsView() = default;
  // i = 0..5: the relays' captions; 6, 7: the inputs' (K1, K2).
  virtual std::string Caption(int i) const = 0;
  virtual void SetCaption(int i, const std::string& text) = 0;
  // The Remote switch. Setting it runs its handling (the server opens or
  // closes) whenever the state changes.
  virtual bool RemoteSwitch() const = 0;
  virtual void SetRemoteSwitch(bool on) = 0;
};

}  // namespace quibrano

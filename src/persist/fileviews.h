// What the two files read from and give to the windows. The main window
// implements these; tests fake them.
#pragma once

#include <string>

namespace quibrano {

// A configuration load selects the port item and refreshes the editor.
class ConfigView {
 public:
  virtual ~ConfigView() = default;
  // Selects item index of the port list ComboBox19 without running its
  // change handling; -1 or any index outside 0..7 leaves no item selected.
  virtual void SelectPortItem(int index) = 0;
  // Copies the store into every editor control.
  virtual void RefreshEditor() = 0;
};

// What the settings file carries that the windows hold. The remote port and
// password are not here: the file takes them from the store, so text typed
// into the remote access dialog but never confirmed is never saved.
class SettingsView {
 public:
  virtual ~SettingsView() = default;
  // i = 0..5: captions of Label1..Label6 (relays); 6, 7: Label7, Label8 (K1, K2).
  virtual std::string LabelCaption(int i) const = 0;
  virtual void SetLabelCaption(int i, const std::string& text) = 0;
  // The Remote switch CheckBox7. Setting it runs its click handling
  // (CheckBox7Click) whenever the state changes.
  virtual bool RemoteSwitch() const = 0;
  virtual void SetRemoteSwitch(bool on) = 0;
};

}  // namespace quibrano

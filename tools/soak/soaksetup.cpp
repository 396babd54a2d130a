#include "soaksetup.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "configfile.h"
#include "fileviews.h"
#include "settingsfile.h"
#include "store.h"

namespace quibrano::soak {
namespace {

class SetupWindow : public SettingsView {
 public:
  std::string Caption(int i) const override {
    static const char* const kCaptions[] = {"TOG 1", "K1->2", "K2->3", "TOG 4", "K1->5", "TOG 6", "K1", "K2"};
    return kCaptions[i];
  }
  void SetCaption(int, const std::string&) override {}
  bool RemoteSwitch() const override { return true; }
  void SetRemoteSwitch(bool) override {}
};

}  // namespace

std::array<int32_t, 6> SoakModes() { return {Toggle, IfK1, IfK2, Toggle, IfK1, Toggle}; }

RelayLayout LayoutOf(const std::array<int32_t, 6>& modes) {
  RelayLayout layout;
  for (size_t r = 0; r < modes.size(); ++r) {
    const auto bit = static_cast<uint8_t>(1u << r);
    if (modes[r] == Toggle) layout.toggleMask |= bit;
    if (modes[r] == IfK1) layout.ifK1Mask |= bit;
    if (modes[r] == IfK2) layout.ifK2Mask |= bit;
  }
  return layout;
}

std::string WriteSoakSetup(const std::string& folder, uint16_t port, const std::string& password) {
  if (chdir(folder.c_str()) != 0) return "cannot enter " + folder + ": " + std::strerror(errno);
  Store store;
  store.PortNumber = 1;  // COM1, which QUIBRANO_COM1 maps to the simulator
  const std::array<int32_t, 6> modes = SoakModes();
  for (int r = 0; r < kRelays; ++r) store.Modes(r) = modes[static_cast<size_t>(r)];
  store.ConfigName = kSoakConfigName;
  if (const FileResult saved = SaveConfig(store))
    return "cannot write " + std::string(kSoakConfigName) + ": " + saved->text;
  store.RemotePort = std::to_string(port);
  store.Password = password;
  const SetupWindow window;
  if (const FileResult written = WriteSettings(store, window)) return "cannot write relf.ini: " + written->text;
  return {};
}

}  // namespace quibrano::soak

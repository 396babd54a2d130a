#include "runcontrol.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <string>

#include "store.h"

namespace quibrano {
namespace {

std::string Decimal(int32_t n) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  return std::string(digits, end);
}

std::string SpecFor(const char* prefix, int32_t port) { return prefix + Decimal(port) + ":1200,N,8,1"; }

}  // namespace

void BuildPortSpec(PortState& store) { store.PortSpec = SpecFor("Com", store.PortNumber); }

void ChoosePort(PortState& store, int index) {
  // The list gives -1..7; anything wider saturates rather than overflow.
  const int64_t port = std::clamp<int64_t>(int64_t{index} + 1, INT32_MIN, INT32_MAX);
  store.PortNumber = static_cast<int32_t>(port);
  store.PortSpec = SpecFor("COM", store.PortNumber);
}

}  // namespace quibrano

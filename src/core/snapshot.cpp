#include "snapshot.h"

#include <charconv>

namespace quibrano {

std::string PortName(int32_t portNumber) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, portNumber).ptr;
  return "COM " + std::string(digits, end);
}

std::string PortStatusText(const std::string& port, bool open) { return port + (open ? "   Open" : "   Close"); }

std::string AdapterStatusText(bool connected) {
  return connected ? "Adapter  connected" : "Adapter  not connected";
}

std::string DropWaitingText(int clients) {
  return clients == 1 ? std::string("the server stays open until its connected client has left")
                      : "the server stays open until its " + std::to_string(clients) + " connected clients have left";
}

}  // namespace quibrano

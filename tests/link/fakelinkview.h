// A LinkView that remembers what the link showed, for the link tests.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "linkview.h"
#include "snapshot.h"

namespace quibrano {

struct FakeLinkView : LinkView {
  std::string portStatus;
  std::string adapterStatus;
  int adapterWrites = 0;
  std::array<int, 6> relayShown{-1, -1, -1, -1, -1, -1};  // -1 never shown, else 0/1
  int relayShows = 0;
  std::array<int, 2> inputShown{-1, -1};
  int inputShows = 0;
  std::vector<bool> runStates;
  std::vector<std::string> problems;  // every SetPortProblem in order

  // Kept as the status line's texts, which say both facts at a glance.
  void ShowPort(int32_t portNumber, bool open) override { portStatus = PortStatusText(PortName(portNumber), open); }
  void ShowAdapter(bool connected) override {
    adapterStatus = AdapterStatusText(connected);
    ++adapterWrites;
  }
  void ShowRelay(int r, bool on) override {
    relayShown.at(static_cast<size_t>(r)) = on ? 1 : 0;
    ++relayShows;
  }
  void ShowInput(int k, bool closed) override {
    inputShown.at(static_cast<size_t>(k)) = closed ? 1 : 0;
    ++inputShows;
  }
  void ShowRunState(bool linkOpen) override { runStates.push_back(linkOpen); }
  void SetPortProblem(const std::string& reason) override { problems.push_back(reason); }
};

}  // namespace quibrano

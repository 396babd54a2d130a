// A connection to the relay board: open, close, and single bytes with short
// time-outs. Never raises; nothing here knows the protocol. The program's
// link owns one; closing it is part of its end.
#pragma once

#include <cstdint>
#include <string>

namespace quibrano {

// The device path a port specification names ("" when it names none).
std::string DevicePathFor(const std::string& spec);

// quibrano.conf [link] device: one board per instance, so when set every
// COMn opens this path (a /dev/serial/by-id/ name follows its adapter
// whatever ttyUSB number it gets) instead of $QUIBRANO_COMn or /dev/ttyS.
// Set once at start, before any port opens; empty restores the mapping.
void SetLinkDevice(const std::string& path);

// Why the last OpenPort failed, so a person can mend it.
enum class OpenProblem { None, NoDevice, Missing, NoPermission, Busy, NotSerial, Other };

// Single attempts that never wait, for a caller that waits in its event
// loop instead. Failed: an error that is not a hang-up (nothing done).
enum class Attempt { Done, WouldBlock, HungUp, Failed };

class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens the device named by the first four characters of spec (case
  // insensitive: "Com1", "COM1"), 1200 baud 8N1, raw, no flow control,
  // DTR and RTS inactive. COMn maps to the link device when one is set,
  // else to $QUIBRANO_COMn when set, else to /dev/ttyS<n-1>. Closes any handle held before. True when the line
  // settings were applied.
  bool OpenPort(const std::string& spec);
  // Read gives up after 1 + limit ms; write waits at most 10 + limit ms.
  bool SetPortTimeouts(int32_t limit);
  void ClosePort();
  // Sends the low 8 bits of value; nothing on a closed or failed port.
  void WriteByte(int32_t value);
  // A received byte 0..255, or -1 when none came within the read time-out.
  int32_t ReadByte();

  Attempt TryReadByte(uint8_t& byte);
  Attempt TryWriteByte(int32_t value);
  // A byte already waiting, or -1; never waits.
  int32_t ReadWaitingByte();

  // 0 when no device is held; otherwise the open handle (a failed open
  // leaves the invalid value -1 here until the next OpenPort or ClosePort).
  intptr_t PortHandle() const { return handle_; }
  // The held descriptor, or -1.
  int PortDescriptor() const;
  // The current limits of ReadByte and WriteByte in milliseconds.
  int ReadLimitMs() const { return readLimitMs_; }
  int WriteLimitMs() const { return writeLimitMs_; }
  OpenProblem LastOpenProblem() const { return openProblem_; }
  // "/dev/ttyUSB0: missing (No such file or directory)"; "" after a good open.
  const std::string& LastOpenProblemText() const { return openProblemText_; }
  // Set when a read, a write or a wait found the device hung up (an
  // unplugged adapter, a pseudo-terminal whose other side closed): POLLHUP,
  // EIO, ENXIO. Cleared by OpenPort and ClosePort.
  bool PortHungUp() const { return hungUp_; }

 private:
  void NoteOpenProblem(OpenProblem problem, const std::string& path, int error);
  bool Refuse(OpenProblem problem, const std::string& path, int error);

  intptr_t handle_ = 0;
  int readLimitMs_ = 11;   // as SetPortTimeouts(10) leaves them
  int writeLimitMs_ = 20;
  bool hungUp_ = false;
  OpenProblem openProblem_ = OpenProblem::None;
  std::string openProblemText_;
};

}  // namespace quibrano

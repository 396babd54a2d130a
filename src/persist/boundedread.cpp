/*
 * Reads a descriptor in 16 KiB chunks until end, failure or the bound, retrying reads a signal
 * interrupts; KeepWholeLines then drops a cut-off last line.
 */
#include "boundedread.h"

#include <unistd.h>

#include <cerrno>

namespace quibrano {

BoundedBytes ReadBounded(int fd, size_t maxBytes) {
  BoundedBytes out;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.error = errno;
      return out;
    }
    if (n == 0) return out;
    out.bytes.append(buffer, static_cast<size_t>(n));
    // Exactly maxBytes followed by end is not larger; one byte more sets larger.
    if (out.bytes.size() > maxBytes) {
      out.bytes.resize(maxBytes);
      out.larger = true;
      return out;
    }
  }
}

void KeepWholeLines(std::string& bytes) {
  const size_t lastLf = bytes.rfind('\n');
  bytes.resize(lastLf == std::string::npos ? 0 : lastLf + 1);
}

}  // namespace quibrano

// Reading a file the program keeps, bounded: a file without end (or one a
// person made huge by mistake) cannot exhaust memory.
#pragma once

#include <cstddef>
#include <string>

namespace quibrano {

struct BoundedBytes {
  std::string bytes;    // at most the bound; with error, what came before it
  bool larger = false;  // the file held more than the bound
  int error = 0;        // errno of a read that failed, else 0
};

// Reads fd to its end or to maxBytes, whichever comes first.
BoundedBytes ReadBounded(int fd, size_t maxBytes);

// A file read up to a bound ends in a line cut short: readers of lines keep
// only the whole ones.
void KeepWholeLines(std::string& bytes);

}  // namespace quibrano

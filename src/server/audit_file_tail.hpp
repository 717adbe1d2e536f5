#pragma once
// Reading a line-per-record file from its end: the lines come newest first,
// read in blocks backwards from the end. A reader that wants the last few
// records of a long file reads only as far back as they reach, and holds one
// block and one line at a time whatever the size of the file, so a file grown
// huge costs it neither time nor memory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace zx4 {

struct BackwardLineReading {
  std::size_t blockBytes = 64 * 1024;
  // A longer line is passed over without ever being held whole.
  std::size_t maxLineBytes = 64 * 1024;
  // How far back from the end the reading goes: a line that starts further
  // back is passed over.
  std::uintmax_t maxBytes = UINTMAX_MAX;
};

// Hands `visit` each line (without its line feed) of the first `size` bytes
// of the open `file`, from the last to the first, until `visit` answers false.
// The text after the last line feed (a line cut short, or one being written)
// comes first, as a line of its own; empty lines are handed over too. A read
// that fails ends the reading where it is.
void visitLinesBackwards(int file, std::uintmax_t size, const BackwardLineReading& reading,
                         const std::function<bool(std::string_view)>& visit);

}  // namespace zx4

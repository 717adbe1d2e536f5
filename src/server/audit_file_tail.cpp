#include "server/audit_file_tail.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace zx4 {
namespace {

// False when the bytes cannot all be read (a failure, or a file that shrank).
bool readAt(int file, char* into, std::size_t count, std::uintmax_t offset) {
  while (count > 0) {
    const ssize_t got = ::pread(file, into, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    count -= static_cast<std::size_t>(got);
    offset += static_cast<std::uintmax_t>(got);
  }
  return true;
}

// The line being gathered from its end towards its start, as blocks further
// back are read.
class LineGatherer {
 public:
  LineGatherer(std::size_t maxLineBytes, const std::function<bool(std::string_view)>& visit)
      : maxLineBytes_(maxLineBytes), visit_(visit) {}

  // `piece` lies just before what was gathered so far.
  void prepend(std::string_view piece) {
    if (overlong_) return;
    if (gathered_.size() + piece.size() > maxLineBytes_) return passOver();
    gathered_.insert(0, piece);
  }

  // `piece` starts the line: it is handed over unless too long. Answers
  // whether the reading goes on.
  bool finish(std::string_view piece) {
    const bool wasOverlong = std::exchange(overlong_, false);
    if (wasOverlong || piece.size() + gathered_.size() > maxLineBytes_) {
      gathered_.clear();
      return true;
    }
    if (gathered_.empty()) return visit_(piece);
    gathered_.insert(0, piece);
    const bool goOn = visit_(gathered_);
    gathered_.clear();
    return goOn;
  }

 private:
  void passOver() {
    overlong_ = true;
    gathered_.clear();
  }

  const std::size_t maxLineBytes_;
  const std::function<bool(std::string_view)>& visit_;
  std::string gathered_;
  bool overlong_ = false;
};

}  // namespace

void visitLinesBackwards(int file, std::uintmax_t size, const BackwardLineReading& reading,
                         const std::function<bool(std::string_view)>& visit) {
  // One byte more than the window: a line that starts right at the window
  // has the line feed before it read too, and so is known whole.
  const std::uintmax_t start = size > reading.maxBytes ? size - reading.maxBytes - 1 : 0;
  std::vector<char> block(std::max<std::size_t>(reading.blockBytes, 1));
  LineGatherer line(reading.maxLineBytes, visit);
  std::uintmax_t position = size;
  while (position > start) {
    const auto count = static_cast<std::size_t>(std::min<std::uintmax_t>(block.size(), position - start));
    position -= count;
    if (!readAt(file, block.data(), count, position)) return;
    std::size_t end = count;
    while (const void* feed = ::memrchr(block.data(), '\n', end)) {
      const auto at = static_cast<std::size_t>(static_cast<const char*>(feed) - block.data());
      if (!line.finish(std::string_view(block.data() + at + 1, end - at - 1))) return;
      end = at;
    }
    line.prepend(std::string_view(block.data(), end));
  }
  // The file's first line; a line the window's start cuts is not whole.
  if (start == 0) line.finish({});
}

}  // namespace zx4

#pragma once
// Opening a name as a regular file of bounded size, so that nothing planted
// at the name can make the open wait or act: a FIFO would wait for a writer,
// and opening a device can act on it. The name is looked at first and only a
// regular file is opened at all; the open cannot wait (O_NONBLOCK) and the
// opened file is checked again, since the name may have been swapped between
// the two looks.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/unique_fd.hpp"

namespace zx4 {

// Whether a link at the last name is refused or followed.
enum class LastLink { refused, followed };

struct RegularFile {
  // `failed` carries the errno of the look or the open; a link refused
  // shows as `failed` with ELOOP or as `notRegular`, depending on when it
  // was met.
  enum class Outcome { opened, folder, notRegular, tooLarge, failed };

  Outcome outcome = Outcome::failed;
  UniqueFd file;
  struct stat status {};  // of the opened file, or of the one too large
  int error = 0;
};

// `name` inside the open folder `folder`.
RegularFile openRegularFile(int folder, const std::string& name, std::uintmax_t maxBytes, LastLink link);
// `path`, reached through its folder as the system resolves it.
RegularFile openRegularFile(const std::filesystem::path& path, std::uintmax_t maxBytes, LastLink link);

}  // namespace zx4

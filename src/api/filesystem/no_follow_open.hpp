#pragma once
// Reaching a canonical path one component at a time from "/" without
// following a symbolic link anywhere. The filesystem routes check a path and
// then list, measure or create in it; working from a descriptor opened this
// way, the folder they checked is the folder they use, even when someone
// swaps a component for a link in between.

#include <filesystem>
#include <string>

#include "common/unique_fd.hpp"

namespace zx4::FilesystemRoutes {

// An item reached through the folder that holds it.
struct HeldItem {
  UniqueFd parent;   // the holding folder, opened as a path only
  std::string name;  // the item's name in it ("." for "/" itself)
  int error = 0;     // errno of the step that failed; 0 when `parent` is open
};

// Opens the folder that holds `path` (absolute) without following links.
// A link, a missing folder or a file on the way fails with ELOOP, ENOENT
// or ENOTDIR.
HeldItem openHolder(const std::filesystem::path& path);

// Whether the process may access the item for `mode` (R_OK, W_OK), judged
// with its effective ids; false for a missing item.
bool mayAccess(const HeldItem& item, int mode);

// The system's description of an errno value ("File exists"); safe on any
// thread, unlike strerror.
std::string errorText(int error);

}  // namespace zx4::FilesystemRoutes

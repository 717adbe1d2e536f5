#pragma once
// The items of one folder, read through a descriptor, and the places the
// volumes route reports. Blocking: runs on the blocking pool.

#include <filesystem>
#include <string>
#include <vector>

#include "api/filesystem/directory_entry.hpp"

namespace zx4::FilesystemRoutes {

struct Listing {
  std::vector<DirectoryEntry> entries;
  int error = 0;  // errno of the failed read; 0 when `entries` is whole
};

// The visible items of the open folder `folder` (names beginning with "."
// are left out), folders first, then by name with letter case ignored;
// names that compare equal keep the order the folder gave. Links are
// reported as themselves, never followed. `folderPath` is the folder's
// canonical path, joined with each name.
Listing listFolder(int folder, const std::filesystem::path& folderPath);

// "Home", "Documents" when it exists, then the folders in each volume
// folder ("/media/<user>", "/mnt"; hidden ones too), in the order the
// folders give them. A missing volume folder adds nothing; another failed
// read is logged and ends the gathering.
std::vector<DirectoryEntry> listVolumes();

// Sorts folders first, then by case-folded name; stable.
void sortEntries(std::vector<DirectoryEntry>& entries);

}  // namespace zx4::FilesystemRoutes

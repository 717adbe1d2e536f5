/*
 * Judges the key's mode bits first and then, for a key that another user owns, the folder it
 * stands in; the first objection is returned.
 */
#include "server/transport/key_exposure.hpp"

#include <unistd.h>

#include <cstdio>

namespace zx4 {
namespace {

// Group read is left out: 0640 passes, 0660 fails on group write.
constexpr mode_t kRefusedBits = S_IROTH | S_IWOTH | S_IWGRP;

// The mask drops the file type bits, so 0100644 reads as 0644.
std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 0777));
  return text;
}

}  // namespace

std::string keyExposure(const struct stat& key, const std::filesystem::path& keyPath) {
  if ((key.st_mode & kRefusedBits) != 0) {
    return "the key can be read or written by other users than its owner (mode " + octal(key.st_mode) +
           "): only its owner may read and write it, and its group read it (chmod 600 or chmod 640)";
  }
  // A bare file name means the working directory.
  const std::filesystem::path folder = keyPath.has_parent_path() ? keyPath.parent_path() : ".";
  struct stat folderStatus {};
  if (key.st_uid != ::geteuid() && ::stat(folder.c_str(), &folderStatus) == 0 &&
      (folderStatus.st_mode & S_IWOTH) != 0) {
    return "the key belongs to another user, in a folder anyone can write to (" + folder.string() +
           "), so anyone could have put it there";
  }
  return {};
}

}  // namespace zx4

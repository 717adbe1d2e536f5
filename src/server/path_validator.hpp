#pragma once
// Whether a path given by a client lies under a folder that clients may
// browse and create folders in: the home folder, the Documents folder and
// the mount roots of removable and mounted volumes ("/media", "/mnt").
// Paths are compared component by component after canonicalisation, so a
// sibling whose name merely begins with a root's name, a ".." climb or a
// symbolic link that leads outside are refused.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace zx4::PathValidator {

struct ValidatedPath {
  std::filesystem::path canonical;  // tilde expanded, standardised, links resolved
  std::filesystem::path root;       // the allowed root that accepted it

  friend bool operator==(const ValidatedPath&, const ValidatedPath&) = default;
};

// Home, Documents (XDG_DOCUMENTS_DIR, else ~/Documents), "/media", "/mnt";
// each with symbolic links resolved, computed anew on every call.
std::vector<std::filesystem::path> allowedRoots();

// None when the path lies under no allowed root, holds a NUL character or
// cannot be resolved.
std::optional<ValidatedPath> validate(std::string_view path);

// The Documents folder as the XDG user-dirs configuration names it.
std::filesystem::path documentsDirectory();

}  // namespace zx4::PathValidator

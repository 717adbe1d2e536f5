#pragma once
// Whether a path given by a client lies under a folder that clients may
// browse and create folders in: the home folder, the Documents folder when
// one exists and the mount folders of removable and mounted volumes
// ("/media/<user>", "/mnt"). Paths are compared component by component
// after canonicalisation, so a sibling whose name merely begins with a
// root's name, a ".." climb or a symbolic link that leads outside are
// refused.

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

// Home, Documents (only when it exists), "/media/<user>", "/mnt"; each with
// symbolic links resolved, computed anew on every call.
std::vector<std::filesystem::path> allowedRoots();

// None when the path lies under no allowed root, holds a NUL character or
// cannot be resolved. ".." components are removed before links are resolved.
std::optional<ValidatedPath> validate(std::string_view path);

// The Documents folder as the XDG user-dirs configuration names it.
std::filesystem::path documentsDirectory();

// The Documents folder when it exists as a folder.
std::optional<std::filesystem::path> existingDocumentsDirectory();

// The folders that removable and mounted volumes appear in, as named (links
// not resolved): "/media/<user>" (the user of the process), then "/mnt".
std::vector<std::filesystem::path> volumeFolders();

// Whether a validated path is the state folder ("~/.zx4"), lies in it, or
// has a component below its root whose name begins with "." (hidden
// folders hold settings and keys, which no client may list or plant).
bool isPrivate(const ValidatedPath& path);

}  // namespace zx4::PathValidator

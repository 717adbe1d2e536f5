#pragma once
// Where the process finds its own files and the operator's.

#include <filesystem>

namespace zx4::paths {

// The folder that holds the running executable.
std::filesystem::path executableDirectory();
// The resource folder installed beside the executable ("resources").
std::filesystem::path resourceDirectory();
// $HOME, or the password database's home when HOME is unset or empty.
std::filesystem::path homeDirectory();
// The state directory "~/.zx4" (not created here).
std::filesystem::path stateDirectory();

}  // namespace zx4::paths

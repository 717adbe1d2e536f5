#include "server/path_validator.hpp"

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include "common/paths.hpp"

namespace zx4::PathValidator {
namespace {

namespace fs = std::filesystem;

// Canonical as far as the path exists; none when resolution fails (a loop,
// an unreadable folder).
std::optional<fs::path> resolved(const fs::path& path) {
  std::error_code error;
  auto result = fs::weakly_canonical(path, error);
  if (error) return std::nullopt;
  return result;
}

fs::path withoutTrailingSeparator(fs::path path) {
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) return path.parent_path();
  return path;
}

bool liesUnder(const fs::path& path, const fs::path& root) {
  auto pathPart = path.begin();
  for (auto rootPart = root.begin(); rootPart != root.end(); ++rootPart, ++pathPart) {
    if (rootPart->empty()) continue;  // a root's trailing separator
    if (pathPart == path.end() || *pathPart != *rootPart) return false;
  }
  return true;
}

// The value of XDG_DOCUMENTS_DIR in user-dirs.dirs: "$HOME/..." or absolute.
std::optional<fs::path> configuredDocuments(const fs::path& home) {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  const fs::path config = configHome != nullptr && *configHome == '/' ? fs::path(configHome) : home / ".config";
  std::ifstream file(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(file, line)) {
    const std::string_view prefix = "XDG_DOCUMENTS_DIR=\"";
    if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"') continue;
    const std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    if (value.rfind("$HOME/", 0) == 0) return home / value.substr(6);
    if (value == "$HOME") return home;
    if (!value.empty() && value.front() == '/') return fs::path(value);
  }
  return std::nullopt;
}

}  // namespace

fs::path documentsDirectory() {
  const fs::path home = paths::homeDirectory();
  return configuredDocuments(home).value_or(home / "Documents");
}

std::vector<fs::path> allowedRoots() {
  std::vector<fs::path> roots;
  for (const fs::path& candidate : {paths::homeDirectory(), documentsDirectory(), fs::path("/media"), fs::path("/mnt")}) {
    if (auto root = resolved(candidate)) roots.push_back(withoutTrailingSeparator(std::move(*root)));
  }
  return roots;
}

std::optional<ValidatedPath> validate(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  fs::path path{std::string(text)};
  if (text == "~" || text.rfind("~/", 0) == 0) path = paths::homeDirectory() / std::string(text.substr(text.size() == 1 ? 1 : 2));
  std::error_code error;
  if (path.is_relative()) path = fs::current_path(error) / path;
  if (error) return std::nullopt;
  const auto canonical = resolved(withoutTrailingSeparator(path.lexically_normal()));
  if (!canonical) return std::nullopt;
  const fs::path result = withoutTrailingSeparator(*canonical);
  for (const auto& root : allowedRoots()) {
    if (liesUnder(result, root)) return ValidatedPath{result, root};
  }
  return std::nullopt;
}

}  // namespace zx4::PathValidator

/*
 * Turns a client's text into a canonical path and accepts it only below an allowed root. validate
 * resolves the text and takes the first root from allowedRoots that holds it; isPrivate then
 * judges that result. Roots and paths both go through resolved before liesUnder compares them,
 * because the comparison sees names only and would miss a link. Nothing is kept between calls.
 */
#include "server/path_validator.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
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

// A path ending in a separator has an empty last name: "/a/b/" becomes "/a/b", while "/" stays as
// it is.
fs::path withoutTrailingSeparator(fs::path path) {
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) return path.parent_path();
  return path;
}

bool liesUnder(const fs::path& path, const fs::path& root) {
  auto pathPart = path.begin();
  for (auto rootPart = root.begin(); rootPart != root.end(); ++rootPart, ++pathPart) {
    if (rootPart->empty()) continue;  // a root's trailing separator
    // A path that ends before the root does is outside, and "/home/annex" fails against
    // "/home/ann" at its last name; a path equal to the root counts as under it.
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
    // The size test keeps a lone opening quote from passing as the closing one too.
    if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"') continue;
    const std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    // The slash is cut off with the variable, since joining an absolute path would replace home.
    if (value.rfind("$HOME/", 0) == 0) return home / value.substr(6);
    if (value == "$HOME") return home;
    if (!value.empty() && value.front() == '/') return fs::path(value);
  }
  return std::nullopt;
}

// The name of the process's user; the reentrant lookup, since the blocking
// pool's threads call this at the same time.
std::optional<std::string> userName() {
  passwd entry{};
  passwd* found = nullptr;
  std::array<char, 4096> buffer{};
  // An unknown user can be a zero result with found left null. The name points into buffer, so it
  // is copied out before returning.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  if (entry.pw_name == nullptr || *entry.pw_name == '\0') return std::nullopt;
  return std::string(entry.pw_name);
}

}  // namespace

fs::path documentsDirectory() {
  const fs::path home = paths::homeDirectory();
  return configuredDocuments(home).value_or(home / "Documents");
}

std::optional<fs::path> existingDocumentsDirectory() {
  fs::path documents = documentsDirectory();
  std::error_code error;
  if (!fs::is_directory(documents, error)) return std::nullopt;
  return documents;
}

std::vector<fs::path> volumeFolders() {
  const auto user = userName();
  return {user ? fs::path("/media") / *user : fs::path("/media"), fs::path("/mnt")};
}

std::vector<fs::path> allowedRoots() {
  std::vector<fs::path> candidates{paths::homeDirectory()};
  if (auto documents = existingDocumentsDirectory()) candidates.push_back(std::move(*documents));
  for (auto& folder : volumeFolders()) candidates.push_back(std::move(folder));
  std::vector<fs::path> roots;
  for (const fs::path& candidate : candidates) {
    // A folder that does not exist can still resolve and stay a root; only a failed resolution
    // drops it.
    if (auto root = resolved(candidate)) roots.push_back(withoutTrailingSeparator(std::move(*root)));
  }
  return roots;
}

bool isPrivate(const ValidatedPath& path) {
  if (const auto state = resolved(paths::stateDirectory()); state && liesUnder(path.canonical, *state)) return true;
  // Counted below the deepest root that holds the path, so a Documents
  // folder configured inside a hidden folder of home stays browsable.
  fs::path deepest = path.root;
  for (const auto& root : allowedRoots()) {
    // With home "/home/ann" and Documents "/home/ann/.data/docs", the path
    // "/home/ann/.data/docs/x" is judged by "x" alone.
    if (liesUnder(path.canonical, root) && liesUnder(root, deepest)) deepest = root;
  }
  for (const auto& component : path.canonical.lexically_relative(deepest)) {
    const std::string name = component.string();
    if (name != "." && !name.empty() && name.front() == '.') return true;
  }
  return false;
}

std::optional<ValidatedPath> validate(std::string_view text) {
  // System calls end a name at NUL, so the path checked would differ from the one used.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  fs::path path{std::string(text)};
  if (text == "~" || text.rfind("~/", 0) == 0) path = paths::homeDirectory() / std::string(text.substr(text.size() == 1 ? 1 : 2));
  std::error_code error;
  if (path.is_relative()) path = fs::current_path(error) / path;
  if (error) return std::nullopt;
  // Normalising goes by names alone, so "/home/ann/link/../x" is "/home/ann/x" wherever the link
  // leads.
  const auto canonical = resolved(withoutTrailingSeparator(path.lexically_normal()));
  if (!canonical) return std::nullopt;
  const fs::path result = withoutTrailingSeparator(*canonical);
  // Home comes first, so a path in a Documents folder below home reports home as its root;
  // isPrivate looks for the deeper one.
  for (const auto& root : allowedRoots()) {
    if (liesUnder(result, root)) return ValidatedPath{result, root};
  }
  return std::nullopt;
}

}  // namespace zx4::PathValidator

#pragma once
// A fresh folder of a test's own, removed with its content when the test
// ends; and the same folder set as $HOME for the life of the object, for the
// code that finds its state under ~/.zx4.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zx4::test {

class TemporaryFolder {
 public:
  // "<base>/<prefix>-XXXXXX", made by mkdtemp (mode 0700, a name no other
  // process holds).
  explicit TemporaryFolder(std::string_view prefix = "zx4-test",
                           const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

class TemporaryHome {
 public:
  explicit TemporaryHome(std::string_view prefix = "zx4-home") : folder_(prefix) {
    if (const char* home = std::getenv("HOME")) previousHome_ = home;
    ::setenv("HOME", folder_.path().c_str(), 1);
  }
  ~TemporaryHome() {
    if (previousHome_) {
      ::setenv("HOME", previousHome_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;

  const std::filesystem::path& path() const { return folder_.path(); }
  std::filesystem::path operator/(std::string_view name) const { return folder_ / name; }
  std::filesystem::path stateDirectory() const { return path() / ".zx4"; }
  std::filesystem::path stateFile(std::string_view name) const { return stateDirectory() / name; }

 private:
  TemporaryFolder folder_;
  std::optional<std::string> previousHome_;
};

}  // namespace zx4::test

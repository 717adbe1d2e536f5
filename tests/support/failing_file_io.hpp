#pragma once
// A StoreFileIO that does the real work unless told to fail one operation.

#include <cerrno>
#include <system_error>

#include "settings/store_file_io.hpp"

namespace zx4::test {

class FailingFileIO final : public StoreFileIO {
 public:
  bool failReplace = false;
  bool failMove = false;

  bool exists(const std::filesystem::path& path) override { return real_->exists(path); }
  void createDirectories(const std::filesystem::path& folder) override { real_->createDirectories(folder); }
  std::string readFile(const std::filesystem::path& path) override { return real_->readFile(path); }
  void replaceFile(const std::filesystem::path& path, std::string_view bytes) override {
    if (failReplace) throw std::system_error(ENOSPC, std::generic_category(), "write " + path.string());
    real_->replaceFile(path, bytes);
  }
  void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (failMove) throw std::system_error(EROFS, std::generic_category(), "move aside " + from.string());
    real_->moveWithoutReplacing(from, to);
  }
  std::vector<std::string> regularFileNames(const std::filesystem::path& folder) override {
    return real_->regularFileNames(folder);
  }
  void removeFile(const std::filesystem::path& path) override { real_->removeFile(path); }

 private:
  std::shared_ptr<StoreFileIO> real_ = systemStoreFileIO();
};

}  // namespace zx4::test

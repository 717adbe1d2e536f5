#pragma once
// A StoreFileIO that does the real work unless told to fail: one named
// operation (failReplace, failMove), or the operation at a counted step
// (`steps`, see fail_each_step.hpp), counting both its own operations and
// the system calls of each replacement (create, write, fsync, close, rename).

#include <cerrno>
#include <system_error>

#include "settings/store_file_io.hpp"
#include "support/fail_each_step.hpp"
#include "support/failing_file_calls.hpp"

namespace zx4::test {

class FailingFileIO final : public StoreFileIO {
 public:
  bool failReplace = false;
  bool failMove = false;
  // Counts every operation that can fail on a real disk (exists() cannot).
  StepFault steps;

  bool exists(const std::filesystem::path& path) override { return real_->exists(path); }
  void createDirectories(const std::filesystem::path& folder) override {
    step("create folder", folder);
    real_->createDirectories(folder);
  }
  std::string readFile(const std::filesystem::path& path) override {
    step("read", path);
    return real_->readFile(path);
  }
  void replaceFile(const std::filesystem::path& path, std::string_view bytes) override {
    if (failReplace) throw std::system_error(ENOSPC, std::generic_category(), "write " + path.string());
    step("write", path);
    real_->replaceFile(path, bytes);
  }
  void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (failMove) throw std::system_error(EROFS, std::generic_category(), "move aside " + from.string());
    step("move aside", from);
    real_->moveWithoutReplacing(from, to);
  }
  std::vector<std::string> regularFileNames(const std::filesystem::path& folder) override {
    step("list", folder);
    return real_->regularFileNames(folder);
  }
  void removeFile(const std::filesystem::path& path) override {
    step("remove", path);
    real_->removeFile(path);
  }

 private:
  void step(const char* operation, const std::filesystem::path& path) {
    if (steps.strikes()) throw std::system_error(EIO, std::generic_category(), operation + (" " + path.string()));
  }

  FailingFileCalls calls_{steps};
  std::shared_ptr<StoreFileIO> real_ = systemStoreFileIO(calls_);
};

}  // namespace zx4::test

#pragma once
// A settings file system whose replacements can be held at the door: the
// suites that show what waits for a save, and what does not, use it. It also
// notes the thread each operation ran on, so a suite can tell whether any
// of them ran on the control strand.

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "settings/store_file_io.hpp"

namespace zx4::test {

// A bound on every wait for a replacement, far above anything a working
// program needs: reaching it fails the test instead of hanging it.
inline constexpr auto kHeldPatience = std::chrono::seconds(20);

// Replaces files for real, but once held, each replacement waits at the door
// until the test lets it through; one of them may be told to fail.
class HeldFileIO final : public StoreFileIO {
 public:
  bool exists(const std::filesystem::path& path) override {
    note("exists", path);
    return real_->exists(path);
  }
  void createDirectories(const std::filesystem::path& folder) override {
    note("create folder", folder);
    real_->createDirectories(folder);
  }
  std::string readFile(const std::filesystem::path& path) override {
    note("read", path);
    return real_->readFile(path);
  }
  void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
    note("move aside", from);
    real_->moveWithoutReplacing(from, to);
  }
  std::vector<std::string> regularFileNames(const std::filesystem::path& folder) override {
    note("list", folder);
    return real_->regularFileNames(folder);
  }
  void removeFile(const std::filesystem::path& path) override {
    note("remove", path);
    real_->removeFile(path);
  }

  // Write, fsync, rename and folder fsync, all on the calling thread.
  void replaceFile(const std::filesystem::path& path, std::string_view bytes) override {
    note("replace", path);
    std::unique_lock lock(mutex_);
    const int ticket = arrived_++;
    written_.emplace_back(bytes);
    changed_.notify_all();
    changed_.wait(lock, [&] { return ticket < admitted_; });
    const bool fails = ticket == failing_;
    lock.unlock();
    if (fails) throw std::system_error(ENOSPC, std::generic_category(), "write " + path.string());
    real_->replaceFile(path, bytes);
    lock.lock();
    ++finished_;
    changed_.notify_all();
  }

  // Replacements from now on wait at the door.
  void hold() {
    std::lock_guard lock(mutex_);
    admitted_ = arrived_;
  }
  // Lets every replacement through; `failing` (a count of arrivals from the
  // start) fails instead of writing.
  void open(int failing = -1) {
    std::lock_guard lock(mutex_);
    failing_ = failing;
    admitted_ = INT_MAX;
    changed_.notify_all();
  }
  // False when fewer than `count` replacements have come to the door in time.
  bool awaitArrivals(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHeldPatience, [&] { return arrived_ >= count; });
  }
  int arrived() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }
  int finished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  // The bytes of every replacement, in the order they came to the door.
  std::vector<std::string> written() {
    std::lock_guard lock(mutex_);
    return written_;
  }
  // The operations that ran on `thread` ("replace /x/views.json", ...).
  std::vector<std::string> operationsOn(std::thread::id thread) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const auto& [ranOn, operation] : operations_) {
      if (ranOn == thread) found.push_back(operation);
    }
    return found;
  }

 private:
  void note(const char* operation, const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    operations_.emplace_back(std::this_thread::get_id(), operation + (" " + path.string()));
  }

  std::shared_ptr<StoreFileIO> real_ = systemStoreFileIO();
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  int admitted_ = INT_MAX;
  int finished_ = 0;
  int failing_ = -1;
  std::vector<std::string> written_;
  std::vector<std::pair<std::thread::id, std::string>> operations_;
};

}  // namespace zx4::test

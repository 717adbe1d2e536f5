#include "settings/json_store.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <system_error>

#include "common/logging/log.hpp"
#include "common/paths.hpp"
#include "settings/json_read.hpp"

namespace zx4 {
namespace {

// "20261213T183843Z"
std::string utcStamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &utc);
  return buffer;
}

constexpr int kMoveAsideAttempts = 100;

// The file as answers name it, below the engine's folder ("~/.zx4/buses.json"):
// an answer never carries the absolute home path, which the log keeps. A
// file elsewhere is named by its own name.
std::string shownName(const std::filesystem::path& file) {
  const auto relative = file.lexically_normal().lexically_relative(paths::stateDirectory().lexically_normal());
  if (relative.empty() || *relative.begin() == "..") return file.filename().string();
  return "~/.zx4/" + relative.string();
}

}  // namespace

std::filesystem::path stateFilePath(std::string_view fileName) { return paths::stateDirectory() / fileName; }

JSONFile::JSONFile(std::filesystem::path filePath, std::shared_ptr<StoreFileIO> io)
    : filePath_(std::move(filePath)), io_(std::move(io)) {}

// The first read comes at the boot. This object is the file's only writer
// and never reads and writes at once, so no save of it is under way here.
bool JSONFile::read(const std::function<void(const nlohmann::json&)>& decode) {
  try {
    io_->createDirectories(filePath_.parent_path());
  } catch (...) {
    // A file there was never looked at: it is kept until a read succeeds.
    writesRefused_ = io_->exists(filePath_);
    throw;
  }
  if (!temporariesSwept_) {
    temporariesSwept_ = true;
    removeStaleTemporaries(filePath_, *io_);
  }
  if (!io_->exists(filePath_)) {
    writesRefused_ = false;
    return false;
  }
  std::string text;
  try {
    text = io_->readFile(filePath_);
  } catch (const StoreFileTooLarge& error) {
    moveAsideAndFail(error.what());
  } catch (...) {
    writesRefused_ = true;  // whatever it holds was never seen
    throw;
  }
  try {
    decode(JSONRead::parse(text));
  } catch (const std::exception& error) {
    moveAsideAndFail(error.what());
  }
  writesRefused_ = false;
  return true;
}

void JSONFile::moveAsideAndFail(const std::string& reason) {
  const std::string base = filePath_.string() + ".corrupt-" + utcStamp();
  for (int attempt = 1; attempt <= kMoveAsideAttempts; ++attempt) {
    const std::filesystem::path target = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    try {
      io_->moveWithoutReplacing(filePath_, target);
      writesRefused_ = false;
      Log::settings().warning("Undecodable settings file moved aside",
                              {{"file", filePath_.string()}, {"movedTo", target.string()}, {"error", reason}});
      throw JSONDecodeError(reason);
    } catch (const std::system_error& error) {
      if (error.code() == std::errc::file_exists) continue;
      writesRefused_ = true;
      Log::settings().error("Undecodable settings file could not be moved aside; it will not be overwritten",
                            {{"file", filePath_.string()}, {"error", error.what()}});
      throw JSONDecodeError(reason);
    }
  }
  writesRefused_ = true;
  throw JSONDecodeError(reason);
}

void JSONFile::write(const std::string& text) {
  if (writesRefused_) {
    Log::settings().error("Settings file not written: it could not be read and was not moved aside",
                          {{"file", filePath_.string()}});
    throw std::runtime_error(shownName(filePath_) + " could not be read and was not moved aside; it is kept as it is");
  }
  io_->createDirectories(filePath_.parent_path());
  io_->replaceFile(filePath_, text);
}

}  // namespace zx4

#include "recording/audio_writer.hpp"

#include <system_error>

#include "common/logging/log.hpp"

namespace zx4 {

void removeIfEmpty(const AudioWriter& writer, const std::optional<std::filesystem::path>& path,
                   std::uint16_t trackId) {
  if (writer.samplesWritten() != 0 || !path) return;
  std::error_code error;
  if (std::filesystem::remove(*path, error)) {
    Log::audio().info("Empty recording file removed", {{"trackId", trackId}, {"path", path->string()}});
    return;
  }
  if (!error) return;  // already gone
  Log::audio().warning("Failed to remove empty recording file",
                       {{"trackId", trackId}, {"path", path->string()}, {"error", error.message()}});
}

}  // namespace zx4

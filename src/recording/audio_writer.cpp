/*
 * Holds the default refusal of already encoded samples and the clean-up of recording files that
 * received no sample.
 */
#include "recording/audio_writer.hpp"

#include <system_error>

#include "common/logging/log.hpp"
#include "recording/writer_error.hpp"

namespace zx4 {

void AudioWriter::writeEncoded(std::span<const std::uint8_t> bytes) {
  // An empty span is accepted, so callers with nothing to carry over need no check; a writer that
  // takes encoded bytes overrides this.
  if (!bytes.empty()) throw WriterError::invalidState("Writer takes no encoded samples");
}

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

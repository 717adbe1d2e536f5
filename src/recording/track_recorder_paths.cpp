// Where a recorder's files go and what they are called: the configured
// folders joined with names rendered from the track at the moment of each
// call. Nothing is created here; the writer creates the file exclusively and
// may take another name when this one is taken.

#include "common/logging/log.hpp"
#include "recording/track_recorder.hpp"

namespace zx4 {

namespace fs = std::filesystem;

// None when the pattern renders no safe file name (logged).
std::optional<std::string> TrackRecorder::renderName(const Track& track, AudioFileFormat format) const {
  try {
    return fileNaming_.generateFilename(fileNaming_.contextFor(track, format));
  } catch (const std::exception& error) {
    Log::audio().error("Recording file name could not be rendered",
                       {{"trackId", trackId_}, {"error", error.what()}});
    return std::nullopt;
  }
}

TrackRecorder::StartPaths TrackRecorder::generateStartPaths(const Track& track) const {
  const std::string primaryName =
      fileNaming_.generateFilename(fileNaming_.contextFor(track, config_.primaryFormat));
  StartPaths paths{config_.outputDirectory / primaryName, std::nullopt};
  // The recorder can make a copy for any take; this take has one when its
  // track asks for it at the start.
  if (!config_.secondaryFormat || !track.secondaryRecordingEnabled) return paths;

  const fs::path& folder = secondary_.folder();
  const bool sameFile = *config_.secondaryFormat == config_.primaryFormat &&
                        folder.native() == config_.outputDirectory.native();
  if (!sameFile) {
    paths.secondary =
        folder / fileNaming_.generateFilename(fileNaming_.contextFor(track, *config_.secondaryFormat));
    return paths;
  }
  // One folder, one format: both copies take the primary's name, told apart
  // by _1 and _2 before the extension.
  const auto dot = primaryName.rfind('.');
  const std::string base = dot == std::string::npos ? primaryName : primaryName.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : primaryName.substr(dot + 1);
  paths.primary = config_.outputDirectory / (base + "_1." + ext);
  paths.secondary = config_.outputDirectory / (base + "_2." + ext);
  return paths;
}

std::optional<fs::path> TrackRecorder::generateRotationPath(const RecordingCopy& copy) const {
  if (!recordingTrack_) {
    Log::audio().error("Cannot rotate: recordingTrack missing", {{"trackId", trackId_}});
    return std::nullopt;
  }
  if (!copy.format()) return std::nullopt;
  auto name = renderName(*recordingTrack_, *copy.format());
  if (!name) return std::nullopt;
  return copy.folder() / *name;
}

std::optional<fs::path> TrackRecorder::generateLiveSecondaryPath(const Track& track) const {
  if (!config_.secondaryFormat) return std::nullopt;
  auto name = renderName(track, *config_.secondaryFormat);
  if (!name) return std::nullopt;
  return secondary_.folder() / *name;
}

}  // namespace zx4

/*
 * Turns the recording settings into what a coordinator is constructed with: a filled-in
 * configuration, whose folders have a leading tilde expanded, and the naming of its files.
 */
#include "engine/recording_setup.hpp"

#include "common/paths.hpp"

namespace zx4 {

std::filesystem::path expandRecordingFolder(std::string_view path) {
  // A form such as "~name/x" passes through unchanged, as do absolute and relative paths.
  if (path != "~" && !path.starts_with("~/")) return std::filesystem::path(path);
  // Joined as text: "~//x" must stay under the home folder, not become "/x".
  return std::filesystem::path(paths::homeDirectory().string() + std::string(path.substr(1)));
}

RecordingConfig makeRecordingConfig(const RecordingSettings& settings, double sampleRate) {
  RecordingConfig config;
  config.sampleRate = sampleRate;
  config.channelCount = 1;
  config.bitDepth = settings.bitDepth;
  config.prerollSeconds = settings.prerollSeconds;
  config.outputDirectory = expandRecordingFolder(settings.primaryPath);
  config.primaryFormat = settings.primaryFormat;
  // An empty secondary path counts as unset. Folder and format are filled in together, so a
  // secondary format in the settings has no effect without a folder.
  if (settings.secondaryPath && !settings.secondaryPath->empty()) {
    config.secondaryOutputDirectory = expandRecordingFolder(*settings.secondaryPath);
    config.secondaryFormat = settings.secondaryFormat;
  }
  config.maxOverrunsBeforeDisable = kMaxOverrunsBeforeDisable;
  config.readBlockSize = kRecorderReadBlockSize;
  return config;
}

FileNaming makeFileNaming(const RecordingSettings& settings, const LocationConvention& convention,
                          std::shared_ptr<const TimeProvider> clock) {
  return FileNaming(FileNaming::patternOrDefault(settings.fileNamePattern), convention, std::move(clock));
}

}  // namespace zx4

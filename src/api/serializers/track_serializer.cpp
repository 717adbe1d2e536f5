#include "api/serializers/track_serializer.hpp"

#include "common/json/error_objects.hpp"
#include "common/json/json_writer.hpp"

namespace zx4::JSONSerializer {
namespace {

void writeTrack(json::JSONWriter& writer, const Track& track) {
  writer.beginObject()
      .member("id", track.id)
      .member("location", track.location)
      .member("sublocation", track.sublocation)
      .member("language", track.language)
      .member("customName", track.customName)
      // A threshold or gain that is not finite has no number form; the writer
      // puts null there so the text stays JSON.
      .member("threshold", track.threshold)
      .member("gain", track.inputGain)
      .member("trackState", track.trackState);
  writer.key("hwInputLabelId");
  if (track.hwInputLabelId) {
    writer.value(track.hwInputLabelId->text());
  } else {
    writer.null();
  }
  writer.member("secondaryRecordingEnabled", track.secondaryRecordingEnabled);
  // Only while they hold, so the object of a track in order keeps its ten members.
  if (track.hwInputMissing) writer.member("hwInputMissing", true);
  if (track.recordingError) writer.member("recordingError", *track.recordingError);
  writer.endObject();
}

}  // namespace

std::string serializeTrack(const Track& track) {
  json::JSONWriter writer;
  writeTrack(writer, track);
  return writer.take();
}

std::string serializeTracks(const std::vector<Track>& tracks, std::uint16_t activeCount) {
  json::JSONWriter writer;
  writer.beginObject().key("tracks").beginArray();
  for (const auto& track : tracks) writeTrack(writer, track);
  writer.endArray();
  writer.member("count", tracks.size()).member("activeCount", activeCount).endObject();
  return writer.take();
}

std::string serializeTrackResult(bool success, const std::optional<Track>& track,
                                 std::optional<std::string_view> error) {
  // Without a track this is the simple result, spelled in one place.
  if (!track) return serializeSimpleResult(success, error);
  json::JSONWriter writer;
  writer.beginObject().member("success", success);
  if (track) {
    writer.key("track");
    writeTrack(writer, *track);
  }
  if (error) writer.member("error", *error);
  writer.endObject();
  return writer.take();
}

std::string serializeTrackMetering(std::uint16_t trackId, float peakDB, float rmsDB, bool recording) {
  json::JSONWriter writer;
  writer.beginObject().member("trackId", trackId);
  writer.key("peakDB").level(peakDB);
  writer.key("rmsDB").level(rmsDB);
  writer.member("recording", recording).endObject();
  return writer.take();
}

}  // namespace zx4::JSONSerializer

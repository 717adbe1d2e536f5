/*
 * Writes the track family's live messages as JSON text. Messages made of flat members share
 * eventMessage, which fixes the member order, while the created track and the naming report embed
 * an object that is already serialized and are put together separately.
 */
#include "api/tracks/track_messages.hpp"

#include "api/live/report_serializers.hpp"
#include "api/live/state_messages.hpp"
#include "api/serializers/track_serializer.hpp"
#include "common/json/json_writer.hpp"

namespace zx4 {
namespace {

// The event, then `leading`, then `changes`: one state change.
std::string eventMessage(std::string_view event, json::Fields leading, const json::Fields& changes = {}) {
  // The fixed members are taken by value and moved, the caller's changes are copied. Track 7 with
  // a changed gain gives "event", "trackId", "gain" in that order. Repeated keys are not merged
  // here, so changes must not name a leading member.
  json::Fields fields;
  fields.reserve(1 + leading.size() + changes.size());
  fields.emplace_back("event", event);
  for (auto& field : leading) fields.push_back(std::move(field));
  for (const auto& change : changes) fields.push_back(change);
  return JSONSerializer::serializeStateChange(fields);
}

}  // namespace

std::string trackCreatedStateMessage(const Track& track) {
  json::JSONWriter writer;
  writer.beginObject().member("type", "state").member("event", "track_created");
  // serializeTrack already gives JSON, so it goes in raw; written as a string member it would be
  // quoted and escaped.
  writer.key("track").raw(JSONSerializer::serializeTrack(track));
  return writer.endObject().take();
}

std::string trackNamingStateMessage(const TrackNamingReport& report) {
  return stateMessage("trackNaming", JSONSerializer::serializeTrackNamingReport(report));
}

std::string trackUpdatedStateMessage(std::uint16_t trackId, const json::Fields& changes) {
  return eventMessage("track_updated", {{"trackId", trackId}}, changes);
}

std::string trackRenumberedStateMessage(const Track& track) {
  // Both branches are wrapped because the conditional needs one common type. A missing sublocation
  // is sent as null, not left out, so a client can tell "none" from "unchanged".
  json::FieldValue sublocation = track.sublocation ? json::FieldValue(*track.sublocation) : json::FieldValue(json::Null{});
  return eventMessage("track_updated",
                      {{"trackId", track.id}, {"location", track.location}, {"sublocation", std::move(sublocation)}});
}

std::string trackConditionStateMessage(const Track& track) {
  json::FieldValue error = track.recordingError ? json::FieldValue(*track.recordingError) : json::FieldValue(json::Null{});
  return eventMessage("track_updated", {{"trackId", track.id},
                                        {"trackState", track.trackState},
                                        {"hwInputMissing", track.hwInputMissing},
                                        {"recordingError", std::move(error)}});
}

std::string trackDeletedStateMessage(std::uint16_t trackId) {
  return eventMessage("track_deleted", {{"trackId", trackId}});
}

std::string oneToOneRoutingStateMessage(int assigned, int cleared) {
  return eventMessage("tracks_batch_updated",
                      {{"hwRouting", "one-to-one"}, {"assigned", assigned}, {"cleared", cleared}});
}

// Shares its event name with the one-to-one message; clients can tell them apart by "count" here
// and "hwRouting" there.
std::string tracksBatchUpdatedStateMessage(int count, const json::Fields& changes) {
  return eventMessage("tracks_batch_updated", {{"count", count}}, changes);
}

}  // namespace zx4

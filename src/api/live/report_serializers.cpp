/*
 * Turns the engine's operator reports into JSON text. Each serializer fills a writer of its own in
 * a fixed key order and hands back the finished string with take(), so the calls share no state.
 * Sentences come mostly from the reports' own methods; a few short texts, such as the device line
 * and the capturing state, are chosen here.
 */
#include "api/live/report_serializers.hpp"

#include "common/json/json_writer.hpp"

namespace zx4::JSONSerializer {
namespace {

constexpr std::string_view kTracksDetail =
    "Every track on this machine, whatever the screen shows — a filtered view never hides a capture in progress.";

// Only a device in service shows its bare name; a wanted or missing one gets a prefix, so "Desk"
// becomes "missing: Desk".
std::string deviceDescribed(const ActivityReport::Device& device) {
  using Standing = ActivityReport::Device::Standing;
  switch (device.standing) {
    case Standing::inService: return device.name;
    case Standing::wanted: return "wanted: " + device.name;
    case Standing::missing: return "missing: " + device.name;
    // Leaves the switch for the fixed text below, because an unset device has no name to show.
    case Standing::unset: break;
  }
  return "none configured";
}

// Writes exactly one complete object into the array the caller has open, so the writer is back at
// array level for the next clash. A party with id 3 and name "Vox" is described as "track 3
// ('Vox')".
void writeClash(json::JSONWriter& writer, const TrackNamingReport::Clash& clash) {
  writer.beginObject().member("filename", clash.filename).key("tracks").beginArray();
  for (const auto& party : clash.tracks) {
    writer.beginObject()
        .member("trackId", party.trackId)
        .member("described", "track " + std::to_string(party.trackId) + " ('" + party.name + "')")
        .endObject();
  }
  writer.endArray().member("described", clash.described()).endObject();
}

}  // namespace

std::string serializeBootArmReport(const BootArmReport& report) {
  json::JSONWriter writer;
  writer.beginObject()
      .member("announces", report.announces())
      .member("previouslyArmed", report.previouslyArmed)
      .member("rearmed", report.rearmed)
      .member("leftIdle", report.leftIdle())
      .member("outcome", bootArmOutcomeText(report.outcome))
      .member("tone", report.tone())
      .member("described", report.described())
      .endObject();
  return writer.take();
}

std::string serializeMachineReport(const MachineReport& report) {
  json::JSONWriter writer;
  writer.beginObject().key("conditions").beginArray();
  // With no conditions the loop writes nothing and the answer is {"conditions":[]}, so the key is
  // present either way.
  for (const auto& condition : report.conditions) {
    writer.beginObject()
        .member("key", condition.key)
        .member("title", condition.title)
        .member("tone", machineToneText(condition.tone))
        .member("described", condition.described)
        .endObject();
  }
  writer.endArray().endObject();
  return writer.take();
}

std::string serializeSupervisionReport(const SupervisionReport& report) {
  json::JSONWriter writer;
  writer.beginObject()
      .member("state", supervisionStateText(report.state))
      .member("described", report.supervised() ? "supervised" : "not supervised")
      .member("detail", report.detail())
      .endObject();
  return writer.take();
}

std::string serializeFileCollisionReport(const FileCollisionReport& report) {
  json::JSONWriter writer;
  writer.beginObject()
      .member("announces", report.total >= 1)
      .member("total", report.total)
      .member("described", report.described())
      .endObject();
  return writer.take();
}

std::string serializeTrackNamingReport(const TrackNamingReport& report) {
  json::JSONWriter writer;
  writer.beginObject().member("announces", !report.clashes.empty()).member("pattern", report.pattern);
  writer.key("trackIds").beginArray();
  // The ids come as one flat list ahead of the clashes, so a reader can mark tracks without
  // walking each clash.
  for (const auto id : report.trackIds()) writer.value(id);
  writer.endArray().key("clashes").beginArray();
  for (const auto& clash : report.clashes) writeClash(writer, clash);
  writer.endArray();
  writer.member("described", report.described()).member("gesture", report.gesture()).endObject();
  return writer.take();
}

std::string serializeActivityReport(const ActivityReport& report) {
  json::JSONWriter writer;
  writer.beginObject().key("device").beginObject();
  writer.member("standing", standingText(report.device.standing))
      .member("described", deviceDescribed(report.device))
      .member("detail", report.device.detail())
      .endObject();
  writer.key("tracks").beginObject();
  // Only the recording count decides this: one recording track is enough for "capturing", and 0
  // gives "standby" whatever the other tracks do.
  writer.member("state", report.tracks.recording >= 1 ? "capturing" : "standby")
      .member("described", report.tracks.described())
      .member("detail", kTracksDetail)
      .endObject();
  writer.endObject();
  return writer.take();
}

}  // namespace zx4::JSONSerializer

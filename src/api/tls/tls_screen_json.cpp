/*
 * Writes the TLS screen and the family's error object through one JSON writer per text. The
 * screen's keys follow the order of the calls, and its facts and mode switch are filled in by
 * helpers that receive the writer just after a key.
 */
#include "api/tls/tls_screen_json.hpp"

#include "api/tls/screen_fact_json.hpp"
#include "common/json/json_writer.hpp"

namespace zx4::JSONSerializer {
namespace {

// The key is already written when this is called, so both branches must write exactly one value;
// returning without the null would leave the key with none.
void writeModeSwitch(json::JSONWriter& writer, const std::optional<TLSScreenReport::ModeSwitch>& modeSwitch) {
  if (!modeSwitch) {
    writer.null();
    return;
  }
  writer.beginObject()
      .member("mode", tlsModeText(modeSwitch->mode))
      .member("label", modeSwitch->label)
      .member("described", modeSwitch->described)
      .endObject();
}

}  // namespace

std::string serializeTlsScreen(const TLSScreenReport& report) {
  json::JSONWriter writer;
  writer.beginObject();
  writeScreenFact(writer.key("mode"), report.mode);
  writeScreenFact(writer.key("origin"), report.origin);
  writeScreenFact(writer.key("coverage"), report.coverage);
  writer.member("canRegenerate", report.canRegenerate);
  writeModeSwitch(writer.key("modeSwitch"), report.modeSwitch);
  writer.endObject();
  return writer.take();
}

std::string serializeTlsError(std::string_view reason, MachineCondition::Tone tone) {
  json::JSONWriter writer;
  writer.beginObject().member("error", reason).member("tone", machineToneText(tone)).endObject();
  return writer.take();
}

}  // namespace zx4::JSONSerializer

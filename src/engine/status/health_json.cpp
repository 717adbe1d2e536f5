#include "engine/status/health_json.hpp"

#include <string_view>

#include "common/json/json_writer.hpp"
#include "engine/status/json_number_forms.hpp"

namespace zx4::JSONSerializer {
namespace {

std::string twoDecimals(double value) {
  std::string out;
  NumberForms::appendTwoDecimals(out, value);
  return out;
}

void writeSignal(json::JsonWriter& writer, std::string_view name, const HealthSignal& signal) {
  writer.key(name)
      .beginObject()
      .member("level", healthLevelText(signal.level))
      .member("detail", signal.detail)
      .endObject();
}

void writeMetric(json::JsonWriter& writer, std::string_view name, const WindowedMetric& metric) {
  writer.key(name).beginObject();
  writer.key("s5").raw(twoDecimals(metric.s5));
  writer.key("m1").raw(twoDecimals(metric.m1));
  writer.key("m5").raw(twoDecimals(metric.m5));
  writer.key("all").raw(twoDecimals(metric.all));
  writer.endObject();
}

void writeCount(json::JsonWriter& writer, std::string_view name, const WindowedCount& count) {
  writer.key(name)
      .beginObject()
      .member("s5", count.s5)
      .member("m1", count.m1)
      .member("m5", count.m5)
      .member("all", count.all)
      .endObject();
}

}  // namespace

std::string formatHealth(const HealthVerdict& verdict) {
  json::JsonWriter writer;
  writer.beginObject().member("level", healthLevelText(verdict.level)).member("reason", verdict.reason);
  writer.member("detail", verdict.detail);
  writer.key("signals").beginObject();
  writeSignal(writer, "device", verdict.signals.device);
  writeSignal(writer, "subDevices", verdict.signals.subDevices);
  writeSignal(writer, "sampleRate", verdict.signals.sampleRate);
  writeSignal(writer, "renderErrors", verdict.signals.renderErrors);
  writeSignal(writer, "callbackRate", verdict.signals.callbackRate);
  writeSignal(writer, "dropouts", verdict.signals.dropouts);
  writeSignal(writer, "dspLoad", verdict.signals.dspLoad);
  writer.endObject();
  writer.key("indicators").beginObject();
  writeSignal(writer, "processCpu", verdict.indicators.processCpu);
  writeSignal(writer, "buffer", verdict.indicators.buffer);
  writer.endObject().endObject();
  return writer.take();
}

std::string formatWindowed(const DiagnosticsSnapshot& windowed) {
  json::JsonWriter writer;
  writer.beginObject();
  writeMetric(writer, "jitter", windowed.jitter);
  writeCount(writer, "gaps", windowed.gaps);
  writeCount(writer, "xruns", windowed.xruns);
  writeCount(writer, "renderErrors", windowed.renderErrors);
  writer.endObject();
  return writer.take();
}

void appendHealth(std::string& out, const HealthVerdict& verdict) { out += formatHealth(verdict); }

void appendWindowed(std::string& out, const DiagnosticsSnapshot& windowed) { out += formatWindowed(windowed); }

}  // namespace zx4::JSONSerializer

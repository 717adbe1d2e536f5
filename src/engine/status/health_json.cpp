/*
 * Writes a health verdict and the diagnostics windows as JSON objects into a writer the caller
 * passes in, so that they can sit inside a larger message. writeHealth and writeWindowed each open
 * and close one object of their own and write no key for it; a caller that nests them in an object
 * has to write the key first. formatHealth is the form that stands alone: it runs writeHealth on a
 * local writer and takes the text.
 */
#include "engine/status/health_json.hpp"

#include <string_view>

namespace zx4::JSONSerializer {
namespace {

// Starts with a key, so an object must be open when this is called. That object is still open
// afterwards, ready for the next signal.
void writeSignal(json::JSONWriter& writer, std::string_view name, const HealthSignal& signal) {
  writer.key(name)
      .beginObject()
      .member("level", healthLevelText(signal.level))
      .member("detail", signal.detail)
      .endObject();
}

// Uses the same four keys as writeCount, so a reader finds metrics and counts in one shape; only
// the number form differs.
void writeMetric(json::JSONWriter& writer, std::string_view name, const WindowedMetric& metric) {
  writer.key(name).beginObject();
  writer.key("s5").fixed(metric.s5, 2);
  writer.key("m1").fixed(metric.m1, 2);
  writer.key("m5").fixed(metric.m5, 2);
  writer.key("all").fixed(metric.all, 2);
  writer.endObject();
}

void writeCount(json::JSONWriter& writer, std::string_view name, const WindowedCount& count) {
  writer.key(name)
      .beginObject()
      .member("s5", count.s5)
      .member("m1", count.m1)
      .member("m5", count.m5)
      .member("all", count.all)
      .endObject();
}

}  // namespace

void writeHealth(json::JSONWriter& writer, const HealthVerdict& verdict) {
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
  // The first call closes the indicators, the second the verdict object opened at the top. Both
  // are needed to leave the caller's nesting as it was.
  writer.endObject().endObject();
}

void writeWindowed(json::JSONWriter& writer, const DiagnosticsSnapshot& windowed) {
  writer.beginObject();
  writeMetric(writer, "jitter", windowed.jitter);
  writeCount(writer, "gaps", windowed.gaps);
  writeCount(writer, "xruns", windowed.xruns);
  writeCount(writer, "renderErrors", windowed.renderErrors);
  writer.endObject();
}

std::string formatHealth(const HealthVerdict& verdict) {
  json::JSONWriter writer;
  writeHealth(writer, verdict);
  return writer.take();
}

}  // namespace zx4::JSONSerializer

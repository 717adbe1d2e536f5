#include "engine/status/health_json.hpp"

#include "common/json/json_text.hpp"
#include "engine/status/json_number_forms.hpp"

namespace zx4::JSONSerializer {
namespace {

using namespace NumberForms;

void appendSignal(std::string& out, const HealthSignal& signal) {
  out += "{\"level\":\"";
  out += healthLevelText(signal.level);
  out += "\",\"detail\":\"";
  json::appendEscaped(out, signal.detail);
  out += "\"}";
}

void appendMetric(std::string& out, const WindowedMetric& metric) {
  out += "{\"s5\":";
  appendTwoDecimals(out, metric.s5);
  out += ",\"m1\":";
  appendTwoDecimals(out, metric.m1);
  out += ",\"m5\":";
  appendTwoDecimals(out, metric.m5);
  out += ",\"all\":";
  appendTwoDecimals(out, metric.all);
  out += '}';
}

void appendCount(std::string& out, const WindowedCount& count) {
  out += "{\"s5\":";
  appendUnsigned(out, count.s5);
  out += ",\"m1\":";
  appendUnsigned(out, count.m1);
  out += ",\"m5\":";
  appendUnsigned(out, count.m5);
  out += ",\"all\":";
  appendUnsigned(out, count.all);
  out += '}';
}

}  // namespace

void appendHealth(std::string& out, const HealthVerdict& verdict) {
  out += "{\"level\":\"";
  out += healthLevelText(verdict.level);
  out += "\",\"reason\":\"";
  json::appendEscaped(out, verdict.reason);
  out += "\",\"detail\":\"";
  json::appendEscaped(out, verdict.detail);
  out += "\",\"signals\":{\"device\":";
  appendSignal(out, verdict.signals.device);
  out += ",\"subDevices\":";
  appendSignal(out, verdict.signals.subDevices);
  out += ",\"sampleRate\":";
  appendSignal(out, verdict.signals.sampleRate);
  out += ",\"renderErrors\":";
  appendSignal(out, verdict.signals.renderErrors);
  out += ",\"callbackRate\":";
  appendSignal(out, verdict.signals.callbackRate);
  out += ",\"dropouts\":";
  appendSignal(out, verdict.signals.dropouts);
  out += ",\"dspLoad\":";
  appendSignal(out, verdict.signals.dspLoad);
  out += "},\"indicators\":{\"processCpu\":";
  appendSignal(out, verdict.indicators.processCpu);
  out += ",\"buffer\":";
  appendSignal(out, verdict.indicators.buffer);
  out += "}}";
}

void appendWindowed(std::string& out, const DiagnosticsSnapshot& windowed) {
  out += "{\"jitter\":";
  appendMetric(out, windowed.jitter);
  out += ",\"gaps\":";
  appendCount(out, windowed.gaps);
  out += ",\"xruns\":";
  appendCount(out, windowed.xruns);
  out += ",\"renderErrors\":";
  appendCount(out, windowed.renderErrors);
  out += '}';
}

std::string formatHealth(const HealthVerdict& verdict) {
  std::string out;
  out.reserve(768);
  appendHealth(out, verdict);
  return out;
}

std::string formatWindowed(const DiagnosticsSnapshot& windowed) {
  std::string out;
  out.reserve(256);
  appendWindowed(out, windowed);
  return out;
}

}  // namespace zx4::JSONSerializer

/*
 * Writes the JSON bodies of the NTP and time routes from results the service and its probes hand
 * over. The three functions differ in how they treat a value that is not held: the status leaves
 * its key out, while the test result and the current time put a default in its place, so their
 * keys stay the same.
 */
#include "api/ntp/ntp_json.hpp"

#include <chrono>

#include "common/json/json_helpers.hpp"
#include "common/json/json_writer.hpp"

namespace zx4::NTPJSON {

std::string testResult(std::string_view server, const NTPResult& result) {
  json::JSONWriter writer;
  writer.beginObject().member("success", result.success).member("server", server);
  // A failed test ends here, so any time or offset the result might still hold is not sent.
  if (!result.success) {
    writer.member("error", result.error.value_or("Unknown error")).endObject();
    return writer.take();
  }
  // A success without a server time reports this machine's own clock instead.
  const auto serverTime = result.serverTime.value_or(std::chrono::system_clock::now());
  writer.member("serverTime", JSONHelpers::iso8601(serverTime))
      .member("offsetMs", result.offsetMs.value_or(0.0))
      .member("rttMs", result.rttMs.value_or(0.0))
      .endObject();
  return writer.take();
}

std::string status(const NTPSyncStatus& status) {
  json::JSONWriter writer;
  writer.beginObject().member("synced", status.synced).member("serverTime", JSONHelpers::iso8601(status.serverTime));
  if (status.server) writer.member("server", *status.server);
  if (status.offsetMs) writer.member("offsetMs", *status.offsetMs);
  if (status.rttMs) writer.member("rttMs", *status.rttMs);
  if (status.lastSync) writer.member("lastSync", JSONHelpers::iso8601(*status.lastSync));
  if (status.error) writer.member("error", *status.error);
  writer.endObject();
  return writer.take();
}

std::string timeNow(const NTPSyncStatus& status) {
  json::JSONWriter writer;
  writer.beginObject()
      .member("time", JSONHelpers::iso8601(status.serverTime))
      .member("synced", status.synced)
      .member("offsetMs", status.offsetMs.value_or(0.0))
      .endObject();
  return writer.take();
}

}  // namespace zx4::NTPJSON

#include "platform/supervision_report.hpp"

#include <cstdlib>

namespace zx4 {
namespace {

std::string observedDetail(const std::optional<std::string>& serviceName) {
  if (!serviceName || serviceName->empty()) {
    return "This process was started outside a named supervisor job — by hand, or from the file manager.";
  }
  return "This process was started by the supervisor job \"" + *serviceName + "\", which is not " +
         std::string(SupervisionReport::kJobLabel) + ".";
}

}  // namespace

const SupervisionReport& SupervisionReport::current() {
  static const SupervisionReport report = [] {
    const char* name = std::getenv("XPC_SERVICE_NAME");
    return fromServiceName(name != nullptr ? std::optional<std::string>(name) : std::nullopt);
  }();
  return report;
}

SupervisionReport SupervisionReport::fromServiceName(std::optional<std::string> serviceName) {
  if (serviceName == kJobLabel) return {State::supervised, std::move(serviceName)};
  return {State::unsupervised, std::move(serviceName)};
}

std::string SupervisionReport::detail() const {
  if (supervised()) {
    return "Its supervisor (packaging/zx4.service or scripts/run) owns this process under com.zx4.audio-engine: "
           "an ordered exit is read, and a restart brings the engine back.";
  }
  return "nobody reads this process's exit status, so applying an audio configuration change would stop the "
         "engine without bringing it back. Install the supervisor: packaging/zx4.service (systemctl --user enable "
         "--now zx4), or start ZX4 with scripts/run. " +
         observedDetail(observedServiceName);
}

std::string_view supervisionStateText(SupervisionReport::State state) {
  return state == SupervisionReport::State::supervised ? "supervised" : "unsupervised";
}

}  // namespace zx4

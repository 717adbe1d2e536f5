#include "platform/supervision_report.hpp"

#include <cstdlib>

namespace zx4 {
namespace {

std::string observedDetail(const std::optional<std::string>& serviceName) {
  if (!serviceName || serviceName->empty()) {
    return "This process was started outside a named launchd job — by hand, or from the Finder.";
  }
  return "This process was started by the launchd job \"" + *serviceName + "\", which is not " +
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
    return "launchd owns this process under com.zx4.audio-engine: an ordered exit is read, and a restart brings "
           "the engine back.";
  }
  return "nobody reads this process's exit status, so applying an audio configuration change would stop the "
         "engine without bringing it back. Install the supervisor: ZX4.app/Contents/Resources/launchd/"
         "zx4-launchd.sh install. " +
         observedDetail(observedServiceName);
}

std::string_view supervisionStateText(SupervisionReport::State state) {
  return state == SupervisionReport::State::supervised ? "supervised" : "unsupervised";
}

}  // namespace zx4

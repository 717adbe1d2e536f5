#pragma once
// Whether a supervisor reads this process's exit status, so that an exit
// with the restart status brings the engine back. The supervising job (the
// systemd user unit or the run script) names itself in XPC_SERVICE_NAME.

#include <optional>
#include <string>
#include <string_view>

namespace zx4 {

struct SupervisionReport {
  enum class State { supervised, unsupervised };

  static constexpr std::string_view kJobLabel = "com.zx4.audio-engine";

  State state = State::unsupervised;
  std::optional<std::string> observedServiceName;  // absent when the variable is unset

  // Read from the environment at first use and never again.
  static const SupervisionReport& current();
  static SupervisionReport fromServiceName(std::optional<std::string> serviceName);

  bool supervised() const { return state == State::supervised; }
  // The operator sentence.
  std::string detail() const;

  friend bool operator==(const SupervisionReport&, const SupervisionReport&) = default;
};

std::string_view supervisionStateText(SupervisionReport::State state);

}  // namespace zx4

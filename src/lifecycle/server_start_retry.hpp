#pragma once
// How the engine's start on a followed audio server is tried again after it
// failed. A server that went away is tried as soon as it is listed again; a
// server that stays listed but refuses the engine's client is tried after
// 1 s, then 2, 4, ... up to 30 s, so a refusal never turns into a loop. A
// start refused for what the server is (its rate, a pairing) waits for the
// server's return. The first failure is logged with its error, the further
// ones as a count (at 10, 100, 1000, ... and when the retries end).
//
// Control strand only.

#include <chrono>
#include <optional>
#include <string>

namespace zx4 {

class ServerStartRetry {
 public:
  static constexpr std::chrono::seconds kFirstDelay{1};
  static constexpr std::chrono::seconds kLongestDelay{30};

  // A look found the server not listed: its return is tried at once, and a
  // refusal after it waits the first delay again.
  void serverGone();
  // Whether a look that finds the server listed may start on it now: not
  // while the delay after a refusal runs, unless the server left since.
  bool mayTryNow() const { return !delayRunning_ || serverLeft_; }
  // A start on `server` failed with `error`: logs, and returns the delay
  // after which the next try is due, or none when only the server's return
  // is worth a try.
  std::optional<std::chrono::seconds> failed(const std::string& server, const std::string& error,
                                             bool clientRefused);
  void delayOver() { delayRunning_ = false; }
  // The engine started (`started`), or the configuration no longer wants
  // the server: the failures are told, if any, and forgotten.
  void ended(bool started);

  int failures() const { return failures_; }

 private:
  int failures_ = 0;
  std::chrono::seconds delay_{0};
  bool delayRunning_ = false;
  bool serverLeft_ = false;
};

}  // namespace zx4

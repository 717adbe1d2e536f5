#pragma once
// The listener start's TLS step for the server's run: the TLS start-up
// decision, awaited on the blocking pool just before the listeners open,
// after which the engine status carries the TLS conditions of the machine
// report (shown to every client of "/ws/levels"). The outcome is recorded
// in the run's `ledgers`.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>

#include "server/transport/https_pair.hpp"

namespace zx4 {

class AudioEngine;
class Runtime;
struct TLSLedgers;

std::function<boost::asio::awaitable<std::optional<HTTPSPair>>()> tlsStartupStep(Runtime& runtime,
                                                                                  std::weak_ptr<AudioEngine> engine,
                                                                                  std::shared_ptr<TLSLedgers> ledgers);

}  // namespace zx4

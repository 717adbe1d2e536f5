#pragma once
// Shared helpers of the naming suites: tracks, a fixed instant in a fixed
// time zone, and running a coroutine on a runtime's
// control strand from a test thread.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/runtime/runtime.hpp"
#include "common/time/time_provider.hpp"
#include "tracks/track.hpp"

namespace zx4::testing {

// Every suite of this folder renders dates in UTC unless a test says
// otherwise.
void useTimeZone(const char* tz);

// 2024-03-05 07:08:09 UTC.
SystemTime fixedInstant();

Track makeTrack(std::uint16_t id, std::string location, std::optional<std::string> sublocation,
                std::string language = "fr", std::optional<std::string> customName = std::nullopt);

// `text` with every byte outside printable ASCII written \xNN, so that test
// names built from parameters stay plain.
std::string printable(std::string_view text);

// Runs `task` on the control strand and waits for its result (or rethrows).
template <typename T>
T runOnStrand(Runtime& runtime, asio::awaitable<T> task) {
  return asio::co_spawn(runtime.control(), std::move(task), asio::use_future).get();
}

// Runs `task` on the strand and expects it to fail with `Error`, which
// `inspect` examines there. The error never crosses threads: exception
// objects are shared by reference counts that ThreadSanitizer cannot see.
template <typename Error, typename T, typename Inspect>
std::string refusal(Runtime& runtime, asio::awaitable<T> task, Inspect inspect) {
  return runOnStrand(runtime, [&]() -> asio::awaitable<std::string> {
    try {
      co_await std::move(task);
    } catch (const Error& error) {
      inspect(error);
      co_return "";
    } catch (const std::exception& other) {
      co_return std::string("refused with another error: ") + other.what();
    }
    co_return "not refused";
  }());
}

}  // namespace zx4::testing

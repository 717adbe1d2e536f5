#pragma once
// Runs a coroutine to completion on a private io_context, for tests of code
// that only awaits other coroutines.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>

namespace zx4::test {

template <typename Awaitable>
auto runSync(Awaitable awaitable) {
  boost::asio::io_context io;
  using Result = typename Awaitable::value_type;
  std::exception_ptr failure;
  if constexpr (std::is_void_v<Result>) {
    boost::asio::co_spawn(io, std::move(awaitable), [&](std::exception_ptr error) { failure = error; });
    io.run();
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<Result> result;
    boost::asio::co_spawn(io, std::move(awaitable), [&](std::exception_ptr error, Result value) {
      failure = error;
      if (!error) result = std::move(value);
    });
    io.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
}

}  // namespace zx4::test

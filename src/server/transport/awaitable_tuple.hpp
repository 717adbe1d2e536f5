#pragma once

// Awaits an operation as an (error, result) tuple, so a failed accept, read
// or wait is a value the connection code tests rather than an exception.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zx4 {

inline constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace zx4

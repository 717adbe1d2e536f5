#include "ntp/ntp_client.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ntp/ntp_exchange.hpp"

namespace zx4 {

boost::asio::awaitable<NTPResult> NTPClient::test(std::string server) {
  namespace asio = boost::asio;
  auto exchange = std::make_shared<NTPExchange>(io_, options_, std::move(server));
  const auto caller = co_await asio::this_coro::executor;
  // Named before the co_await: g++ 12 may destroy temporaries inside it twice.
  auto initiation = [exchange, caller](auto handler) {
    // The resumption is move-only; the exchange takes a copyable callback
    // that resumes the caller on its own executor, not on a network thread.
    auto resume = std::make_shared<decltype(handler)>(std::move(handler));
    exchange->start([resume, caller](NTPResult result) {
      asio::post(caller, [resume, result = std::move(result)]() mutable { std::move(*resume)(std::move(result)); });
    });
  };
  NTPResult result =
      co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(NTPResult)>(initiation, asio::use_awaitable);
  co_return result;
}

}  // namespace zx4

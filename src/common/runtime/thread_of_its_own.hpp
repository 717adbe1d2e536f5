#pragma once
// Work that waits on the disk for one track (opening a take's files,
// closing them) on a thread of its own rather than the blocking pool, whose
// few threads also serve saves: when hundreds of tracks start or stop
// together, each would otherwise wait behind the others' file work. A
// thread costs tens of microseconds and ends with its work.

#include <pthread.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

namespace zx4 {

// Runs `work` on a new thread named `name` and resumes the caller on its
// own (serial) executor with the result. When no thread can be made, the
// work goes to `fallback` (the blocking pool) instead; either way it runs
// exactly once. The thread is joined before the caller goes on: it may still
// be leaving the post that resumed the caller, and must not outlive the
// executor.
template <typename Result, typename Work>
boost::asio::awaitable<Result> onThreadOfItsOwn(Work work, std::string name,
                                               boost::asio::io_context::executor_type fallback) {
  auto executor = co_await boost::asio::this_coro::executor;
  std::thread thread;
  auto initiate = [&work, &name, &thread, executor, fallback](auto handler) {
    auto body = std::make_shared<std::function<void()>>();
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    *body = [work = std::move(work), name, executor, shared]() mutable {
      pthread_setname_np(pthread_self(), name.c_str());
      Result result = work();
      boost::asio::post(executor, [shared, result = std::move(result)]() mutable {
        std::move(*shared)(std::move(result));
      });
    };
    try {
      thread = std::thread([body] { (*body)(); });
    } catch (const std::system_error&) {
      boost::asio::post(fallback, [body] { (*body)(); });
    }
  };
  Result result = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(Result)>(
      std::move(initiate), boost::asio::use_awaitable);
  if (thread.joinable()) thread.join();
  co_return result;
}

}  // namespace zx4

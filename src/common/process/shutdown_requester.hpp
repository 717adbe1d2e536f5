#pragma once
// Whatever can be asked for the ordered shutdown: the lifecycle, or in tests
// a stand-in for it.

#include <boost/asio/awaitable.hpp>

#include "common/process/shutdown_reason.hpp"

namespace zx4 {

class ShutdownRequester {
 public:
  virtual ~ShutdownRequester() = default;
  // Starts the ordered shutdown or joins the one under way; on the control
  // strand. Returns its exit status when the process has not ended first.
  virtual boost::asio::awaitable<int> shutdown(ShutdownReason reason) = 0;
  // A shutdown promised to a client, asked for shortly after (once the
  // answer has left): from now on nothing begins that it would cut short.
  // On the control strand.
  virtual void promiseShutdown() {}
};

}  // namespace zx4

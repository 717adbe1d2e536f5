#pragma once
// What every connection shares: the two routers, the Origin policy, the
// limits and the control strand on which handlers run. Built before the
// listeners start and never changed afterwards.

#include <chrono>
#include <cstddef>
#include <memory>

#include "common/runtime/runtime.hpp"
#include "server/http_router.hpp"
#include "server/origin_check.hpp"
#include "server/websocket_router.hpp"

namespace zx4 {

struct ServerLimits {
  // Request line and header fields together.
  std::size_t maxHeaderBytes = 32 * 1024;
  // A request must arrive whole (and its answer be taken) within this time
  // of the connection being ready for it; idle keep-alive connections end
  // after it too.
  std::chrono::steady_clock::duration requestTimeout = std::chrono::seconds(60);
  std::size_t webSocketMaxMessageBytes = 16'384;
  std::chrono::steady_clock::duration webSocketCloseTimeout = std::chrono::seconds(15);
  // Messages queued for one client before it is dropped as too slow.
  std::size_t webSocketSendQueueLimit = 128;
};

struct ServerCore {
  ControlExecutor control;
  std::shared_ptr<const HttpRouter> router;
  std::shared_ptr<const WebSocketRouter> webSocketRouter;
  OriginPolicy originPolicy;
  ServerLimits limits;
};

}  // namespace zx4

/*
 * Supplies a ready-made upgrade check that decides without awaiting anything.
 */
#include "server/websocket_router.hpp"

namespace zx4 {

UpgradeCheck alwaysUpgrade() {
  return [](const HTTPRequest&) -> asio::awaitable<UpgradeDecision> { co_return UpgradeDecision::accept(); };
}

}  // namespace zx4

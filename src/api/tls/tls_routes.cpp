#include "api/tls/tls_routes.hpp"

#include "api/tls/tls_screen_answer.hpp"
#include "common/runtime/blocking_pool.hpp"
#include "server/http_message.hpp"

namespace zx4 {

void registerTlsRoutes(HttpRouter& router, const ApiServices& services) {
  BlockingPool* pool = services.blockingPool;
  router.get("/api/tls", [pool](HttpRequest&) -> asio::awaitable<HttpResponse> {
    co_return HttpResponse::json(HttpStatuses::ok, co_await tlsScreenText(*pool));
  });
}

}  // namespace zx4

#pragma once
// Once the ordered shutdown has begun, the engine is being stopped and its
// recordings closed: a change accepted now would be half applied or lost
// when the process ends. Mutating requests are refused with 503 instead;
// reads are still answered until the process exits.

#include <functional>

#include "server/http_router.hpp"

namespace zx4 {

class ShutdownGateMiddleware final : public Middleware {
 public:
  using ShutdownUnderWay = std::function<bool()>;

  explicit ShutdownGateMiddleware(ShutdownUnderWay shutdownUnderWay)
      : shutdownUnderWay_(std::move(shutdownUnderWay)) {}

  MiddlewareStep before(const HTTPRequest& request) const override;

 private:
  ShutdownUnderWay shutdownUnderWay_;
};

}  // namespace zx4

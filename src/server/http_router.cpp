/*
 * Answers a request by walking the middleware in index order and then running the route, or giving
 * a 404 when there is none. A caller may first try respondAtOnce, which uses plain calls only and
 * returns nothing once something has to be awaited; respond then starts again from the first
 * middleware. When a middleware needs awaiting, runFrom hands it a MiddlewareNext, which calls
 * runFrom again for the rest of the chain. Both paths finish in markAnswer, which lets the
 * middleware that passed the request on see the answer.
 */
#include "server/http_router.hpp"

#include <exception>

#include "server/answer_room.hpp"
#include "server/json_serializer.hpp"

namespace zx4 {

// Empty pieces are dropped, so "/a//b/" gives "a" and "b", and "/" or an empty path gives no
// segments. The segments are views into the caller's text, which must outlive them.
PathSegments pathSegments(std::string_view path) {
  PathSegments segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) segments.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

HTTPResponse notFoundResponse() { return HTTPResponse::empty(HTTPStatuses::notFound); }

asio::awaitable<HTTPResponse> MiddlewareNext::operator()() const {
  return router_->runFrom(index_, *request_, route_);
}

std::string HTTPRouter::Group::pathOf(std::string_view subPath) const {
  // Prefix "api" with sub-path "users" gives "/api/users", and with an empty one "/api". The slash
  // is added here, so a sub-path starting with its own would get two.
  std::string path = "/" + prefix_;
  if (!subPath.empty()) {
    path += '/';
    path += subPath;
  }
  return path;
}

void HTTPRouter::Group::add(std::string_view method, std::string_view subPath, HTTPHandler handler,
                            RouteOptions options) {
  router_->add(method, pathOf(subPath), std::move(handler), options);
}

void HTTPRouter::use(std::shared_ptr<Middleware> middleware) { middleware_.push_back(std::move(middleware)); }

void HTTPRouter::Group::add(std::string_view method, std::string_view subPath, PlainHTTPHandler handler,
                            RouteOptions options) {
  router_->add(method, pathOf(subPath), std::move(handler), options);
}

void HTTPRouter::add(std::string_view method, std::string_view path, HTTPHandler handler,
                     RouteOptions options) {
  // The empty quick handler makes respondAtOnce decline this route, so its handler is always
  // awaited.
  routes_.insert(method, path, HTTPRoute{{}, std::move(handler), options.bodyLimit, options.onControlStrand});
}

void HTTPRouter::add(std::string_view method, std::string_view path, PlainHTTPHandler handler,
                     RouteOptions options) {
  // The wrapper always holds a response and so never declines, which is why the route can leave
  // its awaited handler empty.
  QuickHTTPHandler quick = [handler = std::move(handler)](HTTPRequest& request) -> std::optional<HTTPResponse> {
    return handler(request);
  };
  routes_.insert(method, path, HTTPRoute{std::move(quick), {}, options.bodyLimit, options.onControlStrand});
}

void HTTPRouter::add(std::string_view method, std::string_view path, QuickHTTPHandler quick, HTTPHandler handler,
                     RouteOptions options) {
  routes_.insert(method, path,
                 HTTPRoute{std::move(quick), std::move(handler), options.bodyLimit, options.onControlStrand});
}

asio::awaitable<HTTPResponse> HTTPRouter::respond(HTTPRequest& request, const HTTPRoute* route) const {
  // The first catch only stores the exception; the second try rethrows it to sort it by type. An
  // exception not derived from std::exception carries no readable message and gets a fixed 500.
  std::exception_ptr failure;
  try {
    co_return co_await runFrom(0, request, route);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    co_return HTTPResponse::error(error);
  } catch (...) {
    co_return HTTPResponse::json(HTTPStatuses::internalServerError,
                                 JSONSerializer::serializeErrorMessage("Internal Server Error"));
  }
}

std::optional<HTTPResponse> HTTPRouter::respondAtOnce(HTTPRequest& request, const HTTPRoute* route) const {
  // Counts the middleware that passed the request on, and so tells markAnswer where to start.
  std::size_t index = 0;
  std::optional<HTTPResponse> response;
  for (; index < middleware_.size(); ++index) {
    auto step = middleware_[index]->before(request);
    if (step.kind == MiddlewareStep::Kind::await) return std::nullopt;
    if (step.kind == MiddlewareStep::Kind::answer) {
      response = std::move(step.response);
      break;
    }
  }
  if (!response) {
    // A null route goes on, since the 404 needs no awaiting.
    if (route != nullptr && !route->quick) return std::nullopt;
    request.routeRan = route != nullptr;
    try {
      // The 404 fills the response, so the next line never reads a null route. A refusal likewise
      // keeps the handler from running.
      response = route == nullptr ? notFoundResponse() : refusal(request);
      if (!response) response = answerBuilt(request, route->quick(request));
    } catch (const std::exception& error) {
      // Returning here skips markAnswer, just as an exception does on its way to respond.
      return HTTPResponse::error(error);
    } catch (...) {
      return HTTPResponse::json(HTTPStatuses::internalServerError,
                                JSONSerializer::serializeErrorMessage("Internal Server Error"));
    }
    // A quick handler that declines has changed nothing either.
    if (!response) return std::nullopt;
  }
  // If middleware 2 answered, `after` runs for 1 and then 0, not for 2 itself.
  markAnswer(0, index, request, *response);
  return response;
}

asio::awaitable<HTTPResponse> HTTPRouter::runFrom(std::size_t first, HTTPRequest& request,
                                                  const HTTPRoute* route) const {
  for (std::size_t index = first; index < middleware_.size(); ++index) {
    auto step = middleware_[index]->before(request);
    if (step.kind == MiddlewareStep::Kind::pass) continue;
    HTTPResponse response = std::move(step.response);
    if (step.kind == MiddlewareStep::Kind::await) {
      const MiddlewareNext next(*this, index + 1, request, route);
      response = co_await middleware_[index]->handle(request, next);
    }
    // Each run marks only its own stretch. If middleware 1 of 0 to 3 is awaited and calls next,
    // the inner run marks 3 and 2, and this one then marks 0, so none is marked twice.
    markAnswer(first, index, request, response);
    co_return response;
  }
  // The route is awaited from here rather than through a coroutine of its
  // own: one frame fewer for every request.
  std::optional<HTTPResponse> response;
  if (route == nullptr) response = notFoundResponse();
  request.routeRan = route != nullptr;
  if (!response) response = refusal(request);
  // After respondAtOnce has declined, this tries the quick handler a second time for the same
  // request.
  if (!response && route->quick) response = answerBuilt(request, route->quick(request));
  if (!response) response = answerBuilt(request, co_await route->handler(request));
  markAnswer(first, middleware_.size(), request, *response);
  co_return std::move(*response);
}

// The room is asked right before the route builds its answer and told as
// soon as it has, so that answers built one after another on the control
// strand are counted one by one.
std::optional<HTTPResponse> HTTPRouter::refusal(const HTTPRequest& request) {
  if (request.answerRoom == nullptr) return std::nullopt;
  return request.answerRoom->refusal(request);
}

std::optional<HTTPResponse> HTTPRouter::answerBuilt(const HTTPRequest& request, std::optional<HTTPResponse> response) {
  // A declined quick answer is not reported, as the awaited handler's answer will be.
  if (response && request.answerRoom != nullptr) request.answerRoom->built(*response);
  return response;
}

HTTPResponse HTTPRouter::answerBuilt(const HTTPRequest& request, HTTPResponse response) {
  if (request.answerRoom != nullptr) request.answerRoom->built(response);
  return response;
}

void HTTPRouter::markAnswer(std::size_t first, std::size_t end, const HTTPRequest& request,
                            HTTPResponse& response) const {
  // Testing before subtracting keeps the unsigned index from wrapping at zero; equal bounds run
  // nothing.
  for (std::size_t index = end; index > first; --index) middleware_[index - 1]->after(request, response);
}

}  // namespace zx4

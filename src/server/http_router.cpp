#include "server/http_router.hpp"

#include <exception>

#include "server/json_serializer.hpp"

namespace zx4 {

std::vector<std::string_view> pathSegments(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) segments.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

HttpResponse notFoundResponse() { return HttpResponse::empty(HttpStatuses::notFound); }

asio::awaitable<HttpResponse> MiddlewareNext::operator()() const {
  return router_->runFrom(index_, *request_, route_);
}

void HttpRouter::Group::add(std::string_view method, std::string_view subPath, HttpHandler handler,
                            RouteOptions options) {
  std::string path = "/" + prefix_;
  if (!subPath.empty()) {
    path += '/';
    path += subPath;
  }
  router_->add(method, path, std::move(handler), options);
}

void HttpRouter::use(std::shared_ptr<Middleware> middleware) { middleware_.push_back(std::move(middleware)); }

void HttpRouter::add(std::string_view method, std::string_view path, HttpHandler handler,
                     RouteOptions options) {
  routes_.insert(method, path, HttpRoute{std::move(handler), options.bodyLimit, options.onControlStrand});
}

asio::awaitable<HttpResponse> HttpRouter::respond(HttpRequest& request, const HttpRoute* route) const {
  std::exception_ptr failure;
  try {
    co_return co_await runFrom(0, request, route);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    co_return HttpResponse::error(error);
  } catch (...) {
    co_return HttpResponse::json(HttpStatuses::internalServerError,
                                 JSONSerializer::serializeErrorMessage("Internal Server Error"));
  }
}

asio::awaitable<HttpResponse> HttpRouter::runFrom(std::size_t index, HttpRequest& request,
                                                  const HttpRoute* route) const {
  if (index < middleware_.size()) {
    co_return co_await middleware_[index]->handle(request, MiddlewareNext(*this, index + 1, request, route));
  }
  if (route == nullptr) co_return notFoundResponse();
  co_return co_await route->handler(request);
}

}  // namespace zx4

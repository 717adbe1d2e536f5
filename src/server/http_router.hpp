#pragma once
// The HTTP router: routes by method and path pattern (see route_tree.hpp),
// each with its handler and its body limit, and the middleware that wraps
// every HTTP request, the router's own not-found answer included. Routes and
// middleware are added before serving; afterwards the router is only read.
// Handlers run on the control strand unless their route says otherwise
// (RouteOptions::onControlStrand).
//
// A handler is a coroutine, or a plain function for a route that awaits
// nothing. Middleware do their usual checks in plain code (`before` and
// `after`) and are awaited only for the requests that need it, so that a
// request whose middleware and handler all answer at once is served by one
// plain call (respondAtOnce) without any coroutine frame.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http_message.hpp"
#include "server/route_tree.hpp"

namespace zx4 {

namespace asio = boost::asio;

using HTTPHandler = std::function<asio::awaitable<HTTPResponse>(HTTPRequest&)>;
// A handler that answers without awaiting anything.
using PlainHTTPHandler = std::function<HTTPResponse(HTTPRequest&)>;
// Tried before the route's awaited handler, without awaiting: none hands
// the request on to that handler (a cache miss, for instance).
using QuickHTTPHandler = std::function<std::optional<HTTPResponse>(HTTPRequest&)>;

struct RouteOptions {
  // Bytes of body the handler may read; a longer body is read and dropped,
  // and HTTPRequest::body() throws.
  std::size_t bodyLimit = kDefaultBodyLimit;
  // False for a handler that reads no engine or service state and is safe on
  // any thread (the static UI): it and the middleware then run on the
  // connection's own thread, without the hop to the control strand and back.
  // Only for GET routes: the middleware that gate mutating requests expect
  // the control strand.
  bool onControlStrand = true;
};

struct HTTPRoute {
  // Tried first when set; `handler` is awaited when it is unset or declines.
  QuickHTTPHandler quick;
  HTTPHandler handler;
  std::size_t bodyLimit = kDefaultBodyLimit;
  bool onControlStrand = true;
};

class HTTPRouter;

// The rest of the chain after one middleware: the next middleware, or the
// route (or the not-found answer) at its end.
class MiddlewareNext {
 public:
  asio::awaitable<HTTPResponse> operator()() const;

 private:
  friend class HTTPRouter;
  MiddlewareNext(const HTTPRouter& router, std::size_t index, HTTPRequest& request, const HTTPRoute* route)
      : router_(&router), index_(index), request_(&request), route_(route) {}

  const HTTPRouter* router_;
  std::size_t index_;
  HTTPRequest* request_;
  const HTTPRoute* route_;
};

// What a middleware's plain part decided about a request.
struct MiddlewareStep {
  enum class Kind {
    pass,    // on to the rest of the chain; `after` sees its answer
    answer,  // answered here (a refusal, a preflight): the rest is skipped
    await,   // the request needs handle()
  };
  Kind kind = Kind::pass;
  HTTPResponse response;  // the answer, for Kind::answer

  static MiddlewareStep passOn() { return {}; }
  static MiddlewareStep answerWith(HTTPResponse response) { return {Kind::answer, std::move(response)}; }
  static MiddlewareStep awaitHandle() { return {Kind::await, {}}; }
};

class Middleware {
 public:
  virtual ~Middleware() = default;
  // Runs before the rest of the chain. It only looks at the request and
  // changes nothing: the router may run it a second time for the same
  // request. By default every request goes to handle().
  virtual MiddlewareStep before(const HTTPRequest&) const { return MiddlewareStep::awaitHandle(); }
  // Marks the answer of the rest of the chain when `before` let the request
  // pass; an error thrown by the rest passes by unmarked.
  virtual void after(const HTTPRequest&, HTTPResponse&) const {}
  // For the requests `before` sends here: answers the request, usually by
  // awaiting `next`; errors thrown by `next` pass through unless the
  // middleware answers them itself.
  virtual asio::awaitable<HTTPResponse> handle(HTTPRequest&, MiddlewareNext next) { co_return co_await next(); }
};

// The verbs' shorthands for `Self::add`, shared by the router and its groups.
template <typename Self>
class RouteVerbs {
 public:
  void get(std::string_view path, HTTPHandler handler, RouteOptions options = {}) {
    self().add("GET", path, std::move(handler), options);
  }
  void get(std::string_view path, PlainHTTPHandler handler, RouteOptions options = {}) {
    self().add("GET", path, std::move(handler), options);
  }
  void post(std::string_view path, HTTPHandler handler, RouteOptions options = {}) {
    self().add("POST", path, std::move(handler), options);
  }
  void put(std::string_view path, HTTPHandler handler, RouteOptions options = {}) {
    self().add("PUT", path, std::move(handler), options);
  }
  void patch(std::string_view path, HTTPHandler handler, RouteOptions options = {}) {
    self().add("PATCH", path, std::move(handler), options);
  }
  void del(std::string_view path, HTTPHandler handler, RouteOptions options = {}) {
    self().add("DELETE", path, std::move(handler), options);
  }

 private:
  Self& self() { return static_cast<Self&>(*this); }
};

class HTTPRouter : public RouteVerbs<HTTPRouter> {
 public:
  class Group : public RouteVerbs<Group> {
   public:
    // `subPath` empty means the prefix itself.
    void add(std::string_view method, std::string_view subPath, HTTPHandler handler,
             RouteOptions options = {});
    void add(std::string_view method, std::string_view subPath, PlainHTTPHandler handler,
             RouteOptions options = {});

   private:
    friend class HTTPRouter;
    Group(HTTPRouter& router, std::string prefix) : router_(&router), prefix_(std::move(prefix)) {}
    std::string pathOf(std::string_view subPath) const;
    HTTPRouter* router_;
    std::string prefix_;
  };

  struct Match {
    const HTTPRoute* route;
    PathParameters parameters;
  };

  // Middleware wrap every route, in the order added (the first is outermost).
  void use(std::shared_ptr<Middleware> middleware);

  void add(std::string_view method, std::string_view path, HTTPHandler handler, RouteOptions options = {});
  void add(std::string_view method, std::string_view path, PlainHTTPHandler handler, RouteOptions options = {});
  // `quick` first; `handler` awaited when it declines.
  void add(std::string_view method, std::string_view path, QuickHTTPHandler quick, HTTPHandler handler,
           RouteOptions options = {});
  // Routes under "/<prefix>".
  Group group(std::string prefix) { return Group(*this, std::move(prefix)); }

  std::optional<Match> match(std::string_view method, std::string_view path) const {
    auto found = routes_.match(method, path);
    if (!found) return std::nullopt;
    return Match{found->target, std::move(found->parameters)};
  }

  // Runs the middleware and then `route` (the not-found answer when none).
  // An error that escapes is answered by the error-to-status mapping.
  asio::awaitable<HTTPResponse> respond(HTTPRequest& request, const HTTPRoute* route) const;
  // The same answer when every middleware and the route answer at once;
  // none (having changed nothing) when something must be awaited, and
  // respond() then serves the request.
  std::optional<HTTPResponse> respondAtOnce(HTTPRequest& request, const HTTPRoute* route) const;

  std::size_t routeCount() const { return routes_.size(); }

 private:
  friend class MiddlewareNext;
  asio::awaitable<HTTPResponse> runFrom(std::size_t index, HTTPRequest& request, const HTTPRoute* route) const;
  // Runs the `after` of the middleware from `first` up to (not including)
  // `end`, innermost first.
  void markAnswer(std::size_t first, std::size_t end, const HTTPRequest& request, HTTPResponse& response) const;
  // The answer the request's room gives instead of the route's, if any;
  // the route's answer, told to the room (see AnswerRoom).
  static std::optional<HTTPResponse> refusal(const HTTPRequest& request);
  static std::optional<HTTPResponse> answerBuilt(const HTTPRequest& request, std::optional<HTTPResponse> response);
  static HTTPResponse answerBuilt(const HTTPRequest& request, HTTPResponse response);

  RouteTree<HTTPRoute> routes_;
  std::vector<std::shared_ptr<Middleware>> middleware_;
};

// The router's answer when no route takes the request: 404, empty body.
HTTPResponse notFoundResponse();

}  // namespace zx4

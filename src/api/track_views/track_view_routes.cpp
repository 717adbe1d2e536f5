/*
 * Builds the handlers behind "api/views" as coroutine lambdas and binds them to their paths. A
 * request for a change runs through fixed stages: the path id where there is one, the body where
 * there is one, then the awaited store call, and a stage that fails ends the coroutine with its
 * own answer. Only a store call that returned normally reaches the log record, the push and the
 * answer, in that order. The handlers share the store and the hub through captured shared
 * pointers, which keep both alive while the handlers exist.
 */
#include "api/track_views/track_view_routes.hpp"

#include <memory>
#include <optional>
#include <string>

#include "api/live/state_hub.hpp"
#include "api/serializers/track_view_serializer.hpp"
#include "api/track_views/track_view_answers.hpp"
#include "api/track_views/track_view_messages.hpp"
#include "api/track_views/track_view_request_bodies.hpp"
#include "common/logging/log.hpp"
#include "common/uuid.hpp"
#include "settings/track_view_store.hpp"

namespace zx4 {
namespace {

using Store = std::shared_ptr<TrackViewStore>;
using Hub = std::shared_ptr<StateHub>;
using TrackViewAnswers::FailureRecords;

// One pair per changing route, handed to whichever failure answer that route picks.
constexpr FailureRecords kCreateRecords{"View creation failed", "Failed to create view"};
constexpr FailureRecords kRenameRecords{"View rename failed", "Failed to rename view"};
constexpr FailureRecords kDeleteRecords{"View deletion failed", "Failed to delete view"};

// A missing segment and one that is not a UUID both give none, so the callers answer the two cases
// alike.
std::optional<UUID> pathViewId(const HTTPRequest& request) {
  const auto text = request.parameters.get("id");
  if (!text) return std::nullopt;
  return UUID::parse(*text);
}

// Every client gets the whole list as it stands now, so a client that missed
// an earlier change still ends up with what the store holds. Queued on the
// strand, so the lists of changes made one after another arrive in order.
void pushViews(const TrackViewStore& store, StateHub& hub) { hub.broadcast(trackViewsStateMessage(store.all())); }

HTTPResponse viewAnswer(HTTPStatus status, const TrackView& view) {
  return HTTPResponse::json(status, JSONSerializer::serializeTrackView(view));
}

HTTPHandler listViews(Store store) {
  return [store](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    co_return HTTPResponse::json(HTTPStatuses::ok, JSONSerializer::serializeTrackViews(store->all()));
  };
}

HTTPHandler createView(Store store, Hub hub) {
  // The captures live in the lambda object, not in the coroutine frame, so the registered handler
  // must outlive a request that is suspended in it.
  return [store, hub](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    std::optional<TrackViewBody> body;
    try {
      body = TrackViewBody::decode(request.body());
    } catch (const std::exception& error) {
      co_return TrackViewAnswers::invalidBody(kCreateRecords, error);
    }
    // Named before the await: g++ 12 may destroy a temporary made inside a
    // co_await expression twice.
    TrackViewFilter filter = body->filter.value_or(TrackViewFilter());
    // body->name is moved from after this line, so the log record below takes the name from the
    // stored view.
    std::string name = std::move(body->name);
    std::optional<TrackView> view;
    try {
      view = co_await store->add(std::move(name), std::move(filter));
    } catch (const TrackViewStoreError& error) {
      // Handlers are tried in order, so this one must stay ahead of std::exception, which would
      // give a store refusal the general failure answer.
      co_return TrackViewAnswers::trackViewError(kCreateRecords, error);
    } catch (const std::exception& error) {
      co_return TrackViewAnswers::failed(kCreateRecords, error);
    }
    // view holds a value from here on, since both catch blocks return.
    Log::api().info("Created view", {{"id", view->id.text()}, {"name", view->name}});
    pushViews(*store, *hub);
    co_return viewAnswer(httpStatus(201), *view);
  };
}

HTTPHandler renameView(Store store, Hub hub) {
  return [store, hub](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    const auto id = pathViewId(request);
    // The id is checked before the body: a request with both wrong gets the answer about the id.
    if (!id) co_return TrackViewAnswers::invalidViewId();
    std::optional<TrackViewRenameBody> body;
    try {
      body = TrackViewRenameBody::decode(request.body());
    } catch (const std::exception& error) {
      co_return TrackViewAnswers::invalidBody(kRenameRecords, error);
    }
    std::optional<TrackView> view;
    try {
      view = co_await store->rename(*id, body->name);
    } catch (const TrackViewStoreError& error) {
      co_return TrackViewAnswers::trackViewError(kRenameRecords, error);
    } catch (const std::exception& error) {
      co_return TrackViewAnswers::failed(kRenameRecords, error);
    }
    Log::api().info("Renamed view", {{"id", id->text()}, {"name", view->name}});
    pushViews(*store, *hub);
    co_return viewAnswer(HTTPStatuses::ok, *view);
  };
}

HTTPHandler deleteView(Store store, Hub hub) {
  return [store, hub](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    const auto id = pathViewId(request);
    if (!id) co_return TrackViewAnswers::invalidViewId();
    try {
      co_await store->remove(*id);
    } catch (const TrackViewStoreError& error) {
      co_return TrackViewAnswers::trackViewError(kDeleteRecords, error);
    } catch (const std::exception& error) {
      co_return TrackViewAnswers::failed(kDeleteRecords, error);
    }
    Log::api().info("Deleted view", {{"id", id->text()}});
    pushViews(*store, *hub);
    // The JSON is joined by hand without escaping. That holds because the text is written from the
    // parsed UUID and not taken from the raw path segment.
    co_return HTTPResponse::json(HTTPStatuses::ok, R"({"status":"deleted","id":")" + id->text() + "\"}");
  };
}

}  // namespace

// In the order of the route table.
void registerTrackViewRoutes(HTTPRouter& router, const APIServices& services) {
  const Store store = services.trackViewStore;
  const Hub hub = services.stateHub;
  // Only the two routes that decode a body carry the limit; list and delete are registered without
  // options.
  const RouteOptions withBody{TrackViewAnswers::kBodyLimit};
  auto views = router.group("api/views");
  views.get("", listViews(store));
  views.post("", createView(store, hub), withBody);
  views.patch(":id", renameView(store, hub), withBody);
  views.del(":id", deleteView(store, hub));
}

}  // namespace zx4

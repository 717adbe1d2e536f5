// The track family's changes of the table: create, renumber, delete and the
// one-to-one input mapping. Each pushes its state message to every
// "/ws/levels" client, then answers; a refusal changes and pushes nothing.

#include "api/live/state_hub.hpp"
#include "api/serializers/track_serializer.hpp"
#include "api/tracks/track_answers.hpp"
#include "api/tracks/track_messages.hpp"
#include "api/tracks/track_renumber_request.hpp"
#include "api/tracks/track_route_handlers.hpp"
#include "common/text/control_character_error.hpp"
#include "engine/services/track_service.hpp"
#include "engine/track_renumber_error.hpp"
#include "naming/declared_couples.hpp"
#include "server/json_serializer.hpp"
#include "server/query_parser.hpp"

namespace zx4 {
namespace {

// The language a track is created with when the query names none.
constexpr std::string_view kDefaultLanguage = "FR";

// An absent location or sublocation stays none for the service to deal with, while the language is
// filled in here and so has a value either way.
struct CreationQuery {
  std::optional<std::string> location;
  std::optional<std::string> sublocation;
  std::string language;
};

// The parser drops empty values, so a key present here is never empty.
// Throws ControlCharacterError when a text holds a control character.
CreationQuery creationQuery(const HTTPRequest& request) {
  const auto query = QueryParser::parse(request.query);
  CreationQuery creation{std::nullopt, std::nullopt, std::string(kDefaultLanguage)};
  const auto text = [&query](std::string_view key) -> std::optional<std::string> {
    const auto found = query.find(key);
    if (found == query.end()) return std::nullopt;
    // The check comes before the copy and names the key, so a refused text never reaches the
    // creation.
    requirePrintable(found->second, key);
    return found->second;
  };
  // The texts are read in this order, so with several bad ones the first is the one reported. A
  // query of "location=Hall" gives that location, no sublocation and "FR".
  creation.location = text("location");
  creation.sublocation = text("sublocation");
  if (auto language = text("lang")) creation.language = std::move(*language);
  return creation;
}

// None when the body is over its limit or is not a renumber body.
std::optional<TrackRenumberRequest> renumberBody(const HTTPRequest& request) {
  try {
    // An over-limit body arrives as an exception and a malformed one as none; both leave here as
    // none, so the caller needs a single check.
    return TrackRenumberRequest::decode(request.body());
  } catch (const RequestBodyError&) {
    return std::nullopt;
  }
}

// The key names the count in the answer: renumberTracks passes "renumbered".
HTTPResponse statusAnswer(std::string_view key, int count) {
  return HTTPResponse::json(HTTPStatuses::ok, JSONSerializer::serializeStatus("ok", {{std::string(key), count}}));
}

HTTPResponse oneToOneAnswer(int assigned, int cleared) {
  return HTTPResponse::json(HTTPStatuses::ok,
                            JSONSerializer::serializeStatus("ok", {{"assigned", assigned}, {"cleared", cleared}}));
}

}  // namespace

// The references are used again after the await, so the caller must keep the request, the service
// and the hub alive until the coroutine ends. The routes do this for the service and the hub with
// captured shared pointers.
asio::awaitable<HTTPResponse> createTrack(HTTPRequest& request, TrackService& tracks, StateHub& hub) {
  std::optional<CreationQuery> creation;
  try {
    creation = creationQuery(request);
  } catch (const ControlCharacterError& error) {
    co_return TrackAnswers::refused(error);
  }
  std::optional<Track> track;
  try {
    // The texts are moved out, so creation must not be read after this call.
    track = co_await tracks.createTrack(std::move(creation->location), std::move(creation->sublocation),
                                        std::move(creation->language));
  } catch (const TrackLocationError& error) {
    TrackAnswers::logRefusal("Track creation rejected (location)", error);
    co_return TrackAnswers::refused(error);
  }
  // A full table comes back as an empty result, not as an exception, so it is tested apart from
  // the refusals above.
  if (!track) co_return TrackAnswers::maxTracksReached();
  hub.broadcast(trackCreatedStateMessage(*track));
  co_return HTTPResponse::json(httpStatus(201), JSONSerializer::serializeTrackResult(true, track));
}

asio::awaitable<HTTPResponse> renumberTracks(HTTPRequest& request, TrackService& tracks, StateHub& hub) {
  auto body = renumberBody(request);
  if (!body) co_return TrackAnswers::invalidBody();
  std::vector<Track> renumbered;
  try {
    renumbered = co_await tracks.renumberTracks(std::move(body->trackIds));
  } catch (const TrackRenumberError& error) {
    TrackAnswers::logRefusal("Track renumbering rejected", error);
    co_return TrackAnswers::refused(error);
  }
  // Each track's message goes out before the naming report, and the report before the answer:
  // three renumbered tracks make four messages. When no track comes back the report is still sent
  // and the answer counts 0.
  for (const auto& track : renumbered) hub.broadcast(trackRenumberedStateMessage(track));
  hub.broadcast(trackNamingStateMessage(tracks.trackNamingReport()));
  co_return statusAnswer("renumbered", static_cast<int>(renumbered.size()));
}

asio::awaitable<HTTPResponse> deleteTrack(HTTPRequest& request, TrackService& tracks, StateHub& hub) {
  const auto id = pathTrackId(request);
  if (!id) co_return TrackAnswers::invalidId();
  // A malformed or out-of-range id such as "0" was answered with 400 above; a valid id with no
  // track behind it gets 404 here, before anything is broadcast.
  if (!co_await tracks.deleteTrack(*id)) co_return TrackAnswers::noSuchTrack();
  hub.broadcast(trackDeletedStateMessage(*id));
  co_return TrackAnswers::succeeded();
}

asio::awaitable<HTTPResponse> mapInputsOneToOne(TrackService& tracks, StateHub& hub) {
  // The same two counts go to the live clients and into the answer, so both tell one result.
  const auto [assigned, cleared] = co_await tracks.assignHwInputsOneToOne();
  hub.broadcast(oneToOneRoutingStateMessage(assigned, cleared));
  co_return oneToOneAnswer(assigned, cleared);
}

}  // namespace zx4

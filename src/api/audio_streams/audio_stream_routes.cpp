#include "api/audio_streams/audio_stream_routes.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "buses/bus_store.hpp"
#include "common/json/json_writer.hpp"
#include "monitoring/bus_stream_registry.hpp"
#include "monitoring/pcm_frame.hpp"
#include "monitoring/session_registry.hpp"
#include "server/query_parser.hpp"

namespace zx4 {
namespace {

using Registry = std::shared_ptr<BusStreamRegistry>;

// A browser that reads slower than the bus plays loses its oldest frames,
// never its connection: 8 frames are about 85 ms at 48 kHz. A peer that
// vanished without closing answers no ping and is dropped after the idle
// time, so it never keeps a stream or a session alive.
constexpr std::size_t kFramesKept = 8;
constexpr std::chrono::seconds kIdleTimeout{20};
// The socket holds about as much again (the system doubles the size asked
// for, part of it for its own bookkeeping), so the server keeps at most
// some 250 ms of frames for a browser that stalls instead of seconds (what
// the browser's own receive buffer holds comes on top), while a round trip
// of up to about 100 ms still keeps the stream flowing.
constexpr std::size_t kFrameBytes = PCMFrameEncoder::kTimestampBytes + 4 * BusStreamDistribution::kChunkSamples;
constexpr std::size_t kSocketSendBytes = kFramesKept * kFrameBytes;

std::optional<UUID> busIdOf(const HTTPRequest& request) {
  const auto text = request.parameters.get("busUUID");
  if (!text) return std::nullopt;
  return UUID::parse(*text);
}

HTTPResponse invalidBusId() { return HTTPResponse::json(HTTPStatuses::badRequest, R"({"error":"Invalid bus ID"})"); }

HTTPHandler streamsSummary(Registry registry) {
  return [registry](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    json::JSONWriter writer;
    writer.beginObject()
        .member("type", "audio_streams")
        .member("totalClients", registry->totalClientCount())
        .endObject();
    co_return HTTPResponse::json(HTTPStatuses::ok, writer.take());
  };
}

HTTPHandler streamInfo(Registry registry) {
  return [registry](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    const auto busId = busIdOf(request);
    if (!busId) co_return invalidBusId();
    // Both read in one turn of the strand: they describe the same moment.
    json::JSONWriter writer;
    writer.beginObject()
        .member("type", "audio_stream_info")
        .member("busId", busId->text())
        .member("hasStream", registry->hasStream(*busId))
        .member("clientCount", registry->clientCount(*busId))
        .endObject();
    co_return HTTPResponse::json(HTTPStatuses::ok, writer.take());
  };
}

// A bus id that names no bus at all is told apart from one that merely
// does not stream, so the browser knows whether to try again later.
PCMStreamCloseCode refusalFor(const BusStore& buses, const UUID& busId) {
  const auto all = buses.all();
  const bool exists = std::any_of(all.begin(), all.end(), [&busId](const Bus& bus) { return bus.id == busId; });
  return exists ? PCMStreamCloseCode::streamClosed : PCMStreamCloseCode::busRetired;
}

asio::awaitable<UpgradeDecision> acceptBusIds(const HTTPRequest& request) {
  co_return busIdOf(request) ? UpgradeDecision::accept() : UpgradeDecision::refuse();
}

// The monitor session a browser names with "?sessionId=", if any; one that
// is missing or not an id counts no session.
std::optional<UUID> sessionIdOf(const HTTPRequest& request) {
  const auto query = QueryParser::parse(request.query);
  const auto found = query.find("sessionId");
  if (found == query.end()) return std::nullopt;
  return UUID::parse(found->second);
}

// The upgrade check has already refused a path that names no bus id. A named
// session counts the socket as its client while it is open, refused or not,
// so the sweeper never reaps a session a browser still listens with.
asio::awaitable<void> serveListener(Registry registry, std::shared_ptr<BusStore> buses,
                                    std::shared_ptr<SessionRegistry> sessions,
                                    std::shared_ptr<WebSocketConnection> connection, std::optional<UUID> busId,
                                    std::optional<UUID> sessionId) {
  if (!busId) co_return;
  if (sessionId) sessions->clientConnected(*sessionId);
  co_await registry->handleConnection(*busId, refusalFor(*buses, *busId), std::move(connection));
  if (sessionId) sessions->clientDisconnected(*sessionId);
}

}  // namespace

void registerAudioStreamRoutes(HTTPRouter& router, const APIServices& services) {
  const Registry registry = services.streamRegistry;
  router.get("/api/audio/streams", streamsSummary(registry));
  router.get("/api/audio/streams/:busUUID", streamInfo(registry));
}

void registerAudioStreamChannel(WebSocketRouter& router, const APIServices& services) {
  const Registry registry = services.streamRegistry;
  const std::shared_ptr<BusStore> buses = services.busStore;
  const std::shared_ptr<SessionRegistry> sessions = services.sessionRegistry;
  router.add(
      "/ws/audio/:busUUID", acceptBusIds,
      [registry, buses, sessions](std::shared_ptr<WebSocketConnection> connection,
                                  const HTTPRequest& request) -> asio::awaitable<void> {
        return serveListener(registry, buses, sessions, std::move(connection), busIdOf(request),
                             sessionIdOf(request));
      },
      WebSocketSendPolicy::newestOnly(kFramesKept, kIdleTimeout, kSocketSendBytes));
}

}  // namespace zx4

#pragma once
// Live bus audio for browsers: the WebSocket route "/ws/audio/:busUUID",
// which carries one bus's PCM frames until the browser leaves or the stream
// is retired, and two reads of the streams and their listeners,
// GET "/api/audio/streams" and GET "/api/audio/streams/:busUUID".

#include "api/api_services.hpp"
#include "server/http_router.hpp"
#include "server/websocket_router.hpp"

namespace zx4 {

void registerAudioStreamRoutes(HTTPRouter& router, const APIServices& services);
void registerAudioStreamChannel(WebSocketRouter& router, const APIServices& services);

}  // namespace zx4

#pragma once
// Which route a request goes to, looked up as soon as its head is in, so
// that its body is held only up to that route's limit.

namespace zx4 {

struct ServerCore;
struct ParsedRequest;

// A WebSocket route for a GET that asks for an upgrade, else an HTTP route.
void attachRoute(const ServerCore& core, ParsedRequest& parsed);
// The HTTP route only (also for an upgrade that its route declined).
void attachHttpRoute(const ServerCore& core, ParsedRequest& parsed);

}  // namespace zx4

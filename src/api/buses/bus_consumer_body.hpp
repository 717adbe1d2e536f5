#pragma once
// The body of POST /api/buses/:id/consumers, read leniently: it must be a
// JSON object with a string "name", a "type" of "hwOut" or "websocketPcm"
// and an object "config"; everything else falls back to a default. The
// configuration may wrap its keys in an object named after the type.

#include <string_view>

#include "buses/bus.hpp"

namespace zx4 {

// The consumer the body describes: its "id" when that is a UUID, else a new
// one; enabled unless "enabled" is false; its configuration of the kind its
// type names ("clientId" text, or the "hwOutputLabelIds" that are UUIDs and
// "busChannel"). Throws BusBodyError when the body is not JSON, is not an
// object, lacks one of the three keys, or holds a "busChannel" integer
// outside 0-255.
Consumer parseConsumer(std::string_view body);

}  // namespace zx4

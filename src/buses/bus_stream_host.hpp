#pragma once
// What the engine needs of the browser-stream registry: which buses have a
// stream, the ring each stream reads, opening a stream on a ring the engine
// made, and retiring one (its clients are closed with the code given). The
// browser-stream registry implements it on the control strand; the full bus
// synchronisation attaches the rings to the buses' render slots.
//
// A ring is shared: the registry and its readers hold it while the stream
// lives, the render slot points at it while attached. Its deleter is
// ringbuffer_destroy, which keeps the ring parked beside the render state while
// a slot still points at it or a callback may still be writing it, so the
// last owner may let go at any time.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "common/uuid.hpp"

namespace zx4::render {
struct RingBufferSPMC;
}  // namespace zx4::render

namespace zx4 {

using StreamRing = std::shared_ptr<render::RingBufferSPMC>;

// Why a browser audio stream was closed: the WebSocket close code and its
// reason text.
enum class PCMStreamCloseCode : std::uint16_t {
  busRetired = 4001,    // the bus is gone
  streamClosed = 4002,  // the bus no longer streams to browsers
};

constexpr std::string_view closeReason(PCMStreamCloseCode code) {
  return code == PCMStreamCloseCode::busRetired ? "bus_retired" : "stream_closed";
}

class BusStreamHost {
 public:
  virtual ~BusStreamHost() = default;
  virtual bool hasStream(const UUID& busId) const = 0;
  // The ring of the bus's stream; null when it has none.
  virtual StreamRing streamRing(const UUID& busId) const = 0;
  // Every bus that has a stream.
  virtual std::vector<UUID> streamedBuses() const = 0;
  virtual boost::asio::awaitable<void> openStream(UUID busId, StreamRing ring) = 0;
  // Closes the stream's clients with `code` and forgets the stream; false
  // when the bus had none.
  virtual boost::asio::awaitable<bool> retireStream(UUID busId, PCMStreamCloseCode code) = 0;
};

}  // namespace zx4

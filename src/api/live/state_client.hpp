#pragma once
// The outbound side of one "/ws/levels" connection, as the state hub sees
// it. Sending only queues the frame on the connection's own bounded queue;
// a connection that cannot keep up is dropped there, so the hub never waits
// for a slow browser.

#include <memory>
#include <string>

namespace zx4 {

class StateClient {
 public:
  virtual ~StateClient() = default;
  // Queues one whole text frame; safe from any thread. False once the
  // connection is closed or was dropped for falling behind.
  virtual bool sendText(std::shared_ptr<const std::string> message) = 0;
};

}  // namespace zx4

/*
 * Connects and upgrades each client in turn with blocking calls, then reads all the sockets
 * through one io_context on the calling thread. Handlers run only there, so they touch the
 * listeners without locks. A timer on the same loop watches the stop flag and closes the sockets,
 * which ends the reads and lets the loop run dry.
 */
#include "loop_clients.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstdio>
#include <memory>

namespace zx4::bench {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

struct LoopSocket {
  explicit LoopSocket(asio::io_context& io) : ws(io) {}
  websocket::stream<tcp::socket> ws;
  boost::beast::flat_buffer buffer;
  Listener* listener = nullptr;
  const std::atomic<bool>* stop = nullptr;
};

// Beast answers the server's pings while a read is pending.
void readNext(const std::shared_ptr<LoopSocket>& socket) {
  // The handler's copy of the pointer keeps the socket alive while a read is pending.
  socket->ws.async_read(socket->buffer, [socket](boost::system::error_code error, std::size_t) {
    if (error) {
      socket->listener->ended = !socket->stop->load();  // not when the bench closed it
      return;
    }
    socket->listener->note(boost::beast::buffers_to_string(socket->buffer.data()), nowMicros());
    // async_read appends, so without this the next message would follow the old bytes and note()
    // would read the old timestamp again.
    socket->buffer.clear();
    readNext(socket);
  });
}

// Setting the flag does not wake the loop, so it is polled every 50 ms. The timer and the vector
// are held by reference and must outlive io.run().
void watchStop(asio::steady_timer& timer, const std::atomic<bool>& stop,
               const std::vector<std::shared_ptr<LoopSocket>>& sockets) {
  timer.expires_after(std::chrono::milliseconds(50));
  timer.async_wait([&timer, &stop, &sockets](boost::system::error_code) {
    if (!stop.load()) return watchStop(timer, stop, sockets);
    for (const auto& socket : sockets) {
      boost::system::error_code ignored;
      // Closing the TCP layer makes the pending read complete with an error, with the flag already
      // set.
      socket->ws.next_layer().close(ignored);
    }
  });
}

}  // namespace

void listenOnOneLoop(const std::vector<LoopClient>& clients, unsigned short port, const std::atomic<bool>& stop) {
  // Declared first, so destroyed last, after the sockets and timer that use it.
  asio::io_context io;
  std::vector<std::shared_ptr<LoopSocket>> sockets;
  for (const LoopClient& client : clients) {
    auto socket = std::make_shared<LoopSocket>(io);
    socket->listener = client.listener;
    socket->stop = &stop;
    boost::system::error_code error;
    socket->ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
    if (!error) socket->ws.handshake("127.0.0.1:" + std::to_string(port), "/ws/audio/" + client.busId, error);
    // Either step can set the error; that client is marked ended and the others carry on.
    if (error) {
      client.listener->ended = true;
      std::fprintf(stderr, "upgrade refused: %s\n", error.message().c_str());
      continue;
    }
    sockets.push_back(socket);
  }
  for (const auto& socket : sockets) readNext(socket);
  asio::steady_timer timer(io);
  watchStop(timer, stop, sockets);
  io.run();
}

}  // namespace zx4::bench

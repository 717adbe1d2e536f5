/*
 * Runs one NTP query as a chain of callbacks: begin starts the timer and the lookup, then
 * resolved, connected, sent and received each start the next step or end the exchange. Success and
 * failure both go through complete, which sets completed_; callbacks that were already queued see
 * it and return. The callbacks run on one strand, so the members they share need no lock. Each
 * pending callback holds a shared_ptr to the exchange, which keeps the socket and the buffers
 * alive.
 */
#include "ntp/ntp_exchange.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <chrono>
#include <span>

namespace zx4 {
namespace {

namespace asio = boost::asio;

double unixSeconds(SystemTime time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

}  // namespace

NTPExchange::NTPExchange(asio::io_context& io, NTPClient::Options options, std::string server)
    : strand_(asio::make_strand(io)),
      options_(options),
      server_(std::move(server)),
      resolver_(strand_),
      socket_(strand_),
      timer_(strand_) {}

void NTPExchange::start(Handler handler) {
  handler_ = std::move(handler);
  // shared_from_this needs the exchange to be owned by a shared_ptr already. dispatch may run
  // begin at once when called on the strand, so the handler is stored first.
  asio::dispatch(strand_, [self = shared_from_this()] { self->begin(); });
}

void NTPExchange::begin() {
  timer_.expires_after(options_.timeout);
  timer_.async_wait(asio::bind_executor(
      strand_, [self = shared_from_this()](const boost::system::error_code& error) { self->timedOut(error); }));
  resolver_.async_resolve(
      server_, std::to_string(options_.port), udp::resolver::numeric_service,
      asio::bind_executor(strand_, [self = shared_from_this()](const boost::system::error_code& error,
                                                               const udp::resolver::results_type& endpoints) {
        self->resolved(error, endpoints);
      }));
}

void NTPExchange::resolved(const boost::system::error_code& error, const udp::resolver::results_type& endpoints) {
  if (completed_) return;
  if (error || endpoints.empty()) {
    fail("Connection failed: " + (error ? error.message() : std::string("no address for the server")));
    return;
  }
  // Only the first address is tried; a failure there ends the exchange.
  const udp::endpoint endpoint = endpoints.begin()->endpoint();
  boost::system::error_code opened;
  socket_.open(endpoint.protocol(), opened);
  if (opened) {
    fail("Connection failed: " + opened.message());
    return;
  }
  socket_.async_connect(endpoint, asio::bind_executor(strand_, [self = shared_from_this()](
                                                    const boost::system::error_code& error) { self->connected(error); }));
}

void NTPExchange::connected(const boost::system::error_code& error) {
  if (completed_) return;
  if (error) {
    fail("Connection failed: " + error.message());
    return;
  }
  // One clock reading serves both forms: the wire timestamp that the server has to echo, and the
  // seconds that measure takes as the send time.
  const SystemTime now = std::chrono::system_clock::now();
  transmit_ = ntp::timestampOf(now);
  sentUnixSeconds_ = unixSeconds(now);
  request_ = ntp::buildRequest(transmit_);
  socket_.async_send(asio::buffer(request_),
                     asio::bind_executor(strand_, [self = shared_from_this()](const boost::system::error_code& error,
                                                                              std::size_t) { self->sent(error); }));
}

void NTPExchange::sent(const boost::system::error_code& error) {
  if (completed_) return;
  if (error) {
    fail("Send failed: " + error.message());
    return;
  }
  socket_.async_receive(
      asio::buffer(reply_),
      asio::bind_executor(strand_, [self = shared_from_this()](const boost::system::error_code& error,
                                                               std::size_t length) { self->received(error, length); }));
}

void NTPExchange::received(const boost::system::error_code& error, std::size_t length) {
  if (completed_) return;
  // Read before the reply is checked, so that the time spent on the checks does not count as
  // network delay.
  const double receivedUnixSeconds = unixSeconds(std::chrono::system_clock::now());
  if (error) {
    fail("Receive failed: " + error.message());
    return;
  }
  // The length can be 49, as the buffer has a spare byte; isUsableReply then refuses the reply by
  // its size.
  const std::span<const std::uint8_t> reply(reply_.data(), length);
  if (!ntp::isUsableReply(reply, transmit_)) {
    fail("Invalid NTP response");
    return;
  }
  const auto measurement = ntp::measure(sentUnixSeconds_, reply, receivedUnixSeconds);
  if (auto refusal = ntp::serverTimeRefusal(measurement.serverUnixSeconds, measurement.offsetMs, receivedUnixSeconds)) {
    fail(std::move(*refusal));
    return;
  }
  NTPResult result;
  result.success = true;
  result.offsetMs = measurement.offsetMs;
  result.rttMs = measurement.rttMs;
  result.serverTime = SystemTime(std::chrono::duration_cast<SystemTime::duration>(
      std::chrono::duration<double>(measurement.serverUnixSeconds)));
  complete(std::move(result));
}

void NTPExchange::timedOut(const boost::system::error_code& error) {
  // Cancelling the timer in complete arrives here as an error. A timer that had already expired
  // can no longer be cancelled, and completed_ catches that case.
  if (error || completed_) return;
  fail("Connection timeout (5s)");
}

void NTPExchange::fail(std::string message) {
  NTPResult result;
  result.error = std::move(message);
  complete(std::move(result));
}

void NTPExchange::complete(NTPResult result) {
  if (completed_) return;
  completed_ = true;
  boost::system::error_code ignored;
  // Operations still pending end with an error, and their callbacks then let go of the exchange.
  timer_.cancel();
  resolver_.cancel();
  socket_.close(ignored);
  // The caller resumes on its own executor, not on the network threads.
  auto handler = std::move(handler_);
  // A moved-from std::function has an unspecified value, so it is cleared explicitly.
  handler_ = nullptr;
  handler(std::move(result));
}

}  // namespace zx4

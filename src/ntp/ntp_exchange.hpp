#pragma once
// One SNTP exchange on a strand of the network io context: resolve, send the
// request on a connected UDP socket (the kernel then passes on datagrams from
// the asked address only), read one reply, check it and measure. A timer
// bounds the whole exchange; whichever of the steps and the timer finishes it
// first hands the result to the waiting caller, and the rest is dropped.

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <functional>
#include <memory>
#include <string>

#include "ntp/ntp_client.hpp"
#include "ntp/ntp_packet.hpp"

namespace zx4 {

class NTPExchange : public std::enable_shared_from_this<NTPExchange> {
 public:
  // Called once, on the exchange's strand.
  using Handler = std::function<void(NTPResult)>;

  NTPExchange(boost::asio::io_context& io, NTPClient::Options options, std::string server);

  // Starts the exchange; `handler` receives exactly one result.
  void start(Handler handler);

 private:
  using udp = boost::asio::ip::udp;

  void begin();
  void resolved(const boost::system::error_code& error, const udp::resolver::results_type& endpoints);
  void connected(const boost::system::error_code& error);
  void sent(const boost::system::error_code& error);
  void received(const boost::system::error_code& error, std::size_t length);
  void timedOut(const boost::system::error_code& error);
  void fail(std::string message);
  void complete(NTPResult result);

  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  NTPClient::Options options_;
  std::string server_;
  udp::resolver resolver_;
  udp::socket socket_;
  boost::asio::steady_timer timer_;
  ntp::Timestamp transmit_;
  ntp::Packet request_{};
  // One byte more than a reply, so that a longer datagram shows.
  std::array<std::uint8_t, ntp::kPacketSize + 1> reply_{};
  double sentUnixSeconds_ = 0;
  Handler handler_;
  bool completed_ = false;
};

}  // namespace zx4

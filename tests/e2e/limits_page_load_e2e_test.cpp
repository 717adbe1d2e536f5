// The zx4 binary's connection places full of requests (or TLS handshakes)
// that trickle in, and browsers loading a page: each opens several
// connections at once from its one address and sends its whole request on
// each at once, over HTTP and over HTTPS. A connection that has not had the
// time to send its request (freshly accepted, nothing of it read yet) never
// gives way to the flood's newcomers, however many its address holds, and a
// TLS handshake trickled a byte at a time has stalled from its first byte:
// every request is answered, and every write is carried out. Counts and
// times are bounded; every wait is for an event, with generous limits.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "limits_e2e_browsers.hpp"
#include "limits_e2e_trickles.hpp"

namespace zx4 {
namespace {

using namespace std::chrono_literals;

// Four browsers load a page every 0.5 s, 60 times, over HTTP and HTTPS,
// with four and with six connections at once, while a flood of trickles
// from `sources` at `pace` holds every one of the server's 96 places: every
// request is answered 200, and each track holds the gain its browser wrote
// last.
void expectEveryPageLoadAnsweredThrough(const std::vector<std::string>& sources, Trickles::Pace pace) {
  const std::vector<Browser> browsers{
      {"127.0.1.1", false, 4, 1}, {"127.0.1.2", true, 4, 2}, {"127.0.1.3", false, 6, 3}, {"127.0.1.4", true, 6, 4}};
  for (std::size_t track = 0; track < browsers.size(); ++track) {
    ASSERT_EQ(statusFrom("127.0.0.1", "POST /api/tracks/create HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
                                      "Connection: close\r\n\r\n"),
              201);
  }
  const TLSContext context = browserTlsContext();
  ASSERT_TRUE(context);
  std::vector<std::vector<std::string>> failures(browsers.size());
  {
    Trickles flood(sources, pace);
    ASSERT_TRUE(eventually([&] { return flood.opened() >= 96; }, 30s));
    {
      std::vector<std::jthread> loading;
      for (std::size_t i = 0; i < browsers.size(); ++i) {
        loading.emplace_back([&, i] { failures[i] = browsers[i].loadPages(context.get()); });
      }
    }
    std::printf("the flood opened %d connections\n", flood.opened());
  }
  for (std::size_t i = 0; i < browsers.size(); ++i) {
    SCOPED_TRACE(browsers[i].name());
    std::string listed;
    for (std::size_t shown = 0; shown < std::min<std::size_t>(failures[i].size(), 8); ++shown) {
      listed += "\n  " + failures[i][shown];
    }
    EXPECT_TRUE(failures[i].empty()) << failures[i].size() << " of " << Browser::kRounds * browsers[i].connections
                                     << " requests not answered 200, among them:" << listed;
    EXPECT_EQ(gainOfTrack(browsers[i].track), Browser::gainOf(Browser::kRounds - 1));
  }
}

// With a descriptor limit of 256 the server holds 96 connections, every
// one taken by a flood from 48 addresses with two each, which sends a byte
// every 40 ms from the first and opens again what the server closes (those
// it closes for their pace, 2 s on, are newcomers at once). Four browsers
// load a page every 0.5 s, 60 times, over HTTP and HTTPS, with four and
// with six connections at once. The flood's connections have stalled from
// their first byte on, so no newcomer is due a 503 while they hold places:
// every request is answered 200, and each track holds the gain its browser
// wrote last. (Before, a browser's address held more of the requests not
// yet whole than any of the flood's, and its newest connection, nothing of
// it read yet, gave way first.)
TEST_F(LimitsEndToEndTest, APagesConnectionsOpenedAtOnceAreAllAnsweredThroughATrickleFlood) {
  const auto [certificate, key] = test::writeSelfSignedPair(home_.string());
  ASSERT_TRUE(start({"ZX4_TLS_CERT=" + certificate, "ZX4_TLS_KEY=" + key, "ZX4_TLS_PORT=8443"}, 256));
  ASSERT_TRUE(server_->waitUntilListening(kServerTlsPort, 30s));
  expectEveryPageLoadAnsweredThrough(Trickles::sources(48, 2),
                                     {.head = Trickles::Head::trickled, .bytesPerSecond = 25, .reopen = true});
}

// The same over HTTPS: the flood's 96 connections from 48 addresses, and 16
// a second from fresh addresses, send their ClientHello a byte every 40
// ms; each of the 96 the server closes opens again at once. A handshake's first byte
// ends its opening: from then on the flood's connections have stalled, and
// the browsers' (their ClientHello whole at once) are at the rate. (Before,
// a TLS connection was opening for its whole first second, whatever it
// sent, and the flood's newcomers took every place as soon as it turned a
// second old: a browser found none stalled and was answered 503.)
TEST_F(LimitsEndToEndTest, APagesConnectionsAreAllAnsweredThroughAFloodTricklingItsTLSHandshakes) {
  const auto [certificate, key] = test::writeSelfSignedPair(home_.string());
  ASSERT_TRUE(start({"ZX4_TLS_CERT=" + certificate, "ZX4_TLS_KEY=" + key, "ZX4_TLS_PORT=8443"}, 256));
  ASSERT_TRUE(server_->waitUntilListening(kServerTlsPort, 30s));
  expectEveryPageLoadAnsweredThrough(
      Trickles::sources(48, 2),
      {.head = Trickles::Head::clientHello, .bytesPerSecond = 25, .reopen = true, .freshPerSecond = 16});
}

}  // namespace
}  // namespace zx4

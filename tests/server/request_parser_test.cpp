// The HTTP/1.1 request parser, fed raw bytes as a connection reads them.

#include "server/transport/request_parser.hpp"

#include <gtest/gtest.h>

#include "server/http_router.hpp"

namespace zx4 {
namespace {

// On a refusal, requests still holds those completed before it.
struct Outcome {
  std::vector<ParsedRequest> requests;
  bool malformed = false;
  bool bodyTooLarge = false;  // the malformed step was a body declared past its limit
  bool upgrade = false;
  std::size_t leftover = 0;  // bytes after an upgrade
};

// Feeds `input` in chunks of `chunk` bytes; every request gets the body
// limit `limit`.
Outcome feed(const std::string& input, std::size_t chunk = 1 << 20, std::size_t limit = kDefaultBodyLimit) {
  // The callback runs once the head is known and before the body is judged. The limit has to be
  // set there, since a Content-Length past it is refused without a body byte being read.
  RequestParser parser(1024, [limit](ParsedRequest& parsed) { parsed.request.setBodyLimit(limit); });
  parser.setPeer("10.0.0.5", false);
  Outcome outcome;
  for (std::size_t offset = 0; offset < input.size(); offset += chunk) {
    std::string_view data(input.data() + offset, std::min(chunk, input.size() - offset));
    // One chunk can hold the end of one request and the whole of the next, so the parser is called
    // again with what it left over.
    while (!data.empty()) {
      const auto step = parser.execute(data);
      data.remove_prefix(step.consumed);
      // This leaves the inner loop only. The parser keeps the unfinished request, and the next
      // chunk continues it.
      if (step.outcome == RequestParser::Outcome::needMore) break;
      if (step.outcome == RequestParser::Outcome::malformed) {
        outcome.malformed = true;
        outcome.bodyTooLarge = parser.bodyTooLarge();
        return outcome;
      }
      // An upgrade request is complete as well, so it is taken before the outcome is tested for an
      // upgrade.
      outcome.requests.push_back(parser.take());
      if (step.outcome == RequestParser::Outcome::upgrade) {
        outcome.upgrade = true;
        // What is left of this chunk is added to the chunks not yet fed, so the count does not
        // depend on the chunk size.
        outcome.leftover = data.size() + (input.size() - offset - std::min(chunk, input.size() - offset));
        return outcome;
      }
    }
  }
  return outcome;
}

TEST(RequestParser, ReadsPipelinedRequestsInAnyChunks) {
  const std::string input =
      "GET /api/x?a=1&b=%2F HTTP/1.1\r\nHost: h\r\nUser-Agent: t\r\n\r\n"
      "POST /api/y HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello"
      "PATCH /api/z HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"
      "GET /last HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  // Single bytes split every token and line end, sevens cut at shifting places, and the full size
  // puts all four requests in one buffer.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, input.size()}) {
    const auto outcome = feed(input, chunk);
    ASSERT_FALSE(outcome.malformed);
    ASSERT_EQ(outcome.requests.size(), 4u) << chunk;
    const auto& first = outcome.requests[0].request;
    EXPECT_EQ(first.method, "GET");
    EXPECT_EQ(first.path, "/api/x");
    // The parser hands on the query undecoded: %2F is still an escape here.
    EXPECT_EQ(first.query, "a=1&b=%2F");
    EXPECT_EQ(first.headers.first("user-agent"), "t");
    EXPECT_EQ(first.peerAddress, "10.0.0.5");
    EXPECT_EQ(outcome.requests[1].request.body(), "hello");
    EXPECT_EQ(outcome.requests[2].request.body(), "abcde");
    // A target without a question mark has no query at all, which differs from an empty one.
    EXPECT_EQ(outcome.requests[2].request.query, std::nullopt);
    // HTTP/1.1 keeps the connection open unless told otherwise; the fourth request says
    // "Connection: close".
    EXPECT_TRUE(outcome.requests[2].keepAlive);
    EXPECT_FALSE(outcome.requests[3].keepAlive);
  }
}

TEST(RequestParser, DropsABodyPastItsLimitAndGoesOn) {
  // The chunked body announces no total, so 8 + 8 = 16 bytes pass the limit of 10 only while being
  // read. The rest must still be consumed, or the next request would start in the middle of this
  // one. The second body is exactly 10 bytes, which is allowed.
  const std::string input =
      "PUT /b HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n01234567\r\n8\r\n89abcdef\r\n0\r\n\r\n"
      "PUT /c HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n0123456789";
  const auto outcome = feed(input, 5, 10);
  ASSERT_EQ(outcome.requests.size(), 2u);
  // The request itself is delivered, and the overrun surfaces when its body is asked for.
  EXPECT_THROW(outcome.requests[0].request.body(), RequestBodyError);
  EXPECT_EQ(outcome.requests[1].request.body(), "0123456789");
}

TEST(RequestParser, RefusesABodyDeclaredPastItsLimitFromTheHead) {
  for (const std::string expect : {"", "Expect: 100-continue\r\n"}) {
    // Eleven bytes are declared against a limit of 10 and none are sent, so the refusal can rest
    // on the head alone.
    const auto outcome = feed("PUT /a HTTP/1.1\r\nHost: h\r\n" + expect + "Content-Length: 11\r\n\r\n", 5, 10);
    EXPECT_TRUE(outcome.requests.empty()) << expect;
    EXPECT_TRUE(outcome.malformed && outcome.bodyTooLarge) << expect;
  }
}

TEST(RequestParser, RefusesWhatIsNotStrictHTTP) {
  // Two different lengths, or a length beside chunked coding, would leave two readings of where
  // the body ends. The 29 in the last row counts the NUL after "Host: h", which would otherwise
  // cut the string short.
  const std::vector<std::string> cases{
      "GARBAGE\r\n\r\n",
      "GET /x HTTP/9.9\r\n\r\n",
      "GET /x\r\n\r\n",
      "GET /a b HTTP/1.1\r\nHost: h\r\n\r\n",
      "GET /x HTTP/1.1\r\nBad Header: v\r\n\r\n",
      "GET /x HTTP/1.1\nHost: h\n\n",
      "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
      "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n",
      "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
      "GET /x HTTP/1.1\r\nHost: h\r\nX: " + std::string(2000, 'a') + "\r\n\r\n",
      "GET /" + std::string(2000, 'a') + " HTTP/1.1\r\n\r\n",
      std::string("GET /x HTTP/1.1\r\nHost: h\0\r\n\r\n", 29),
  };
  for (const auto& input : cases) {
    // A refusal must not depend on how the bytes were split, so the same input also arrives in
    // threes.
    for (const std::size_t chunk : {std::size_t{3}, input.size()}) {
      EXPECT_TRUE(feed(input, chunk).malformed) << input.substr(0, 60);
    }
  }
}

TEST(RequestParser, StopsAfterAnUpgradeRequest) {
  const auto outcome = feed(
      "GET /ws HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n\x81\x05hello", 1 << 20);
  ASSERT_TRUE(outcome.upgrade);
  ASSERT_EQ(outcome.requests.size(), 1u);
  EXPECT_TRUE(outcome.requests[0].upgrade);
  // The two bytes 0x81 and 0x05 and the five of "hello" belong to the protocol that follows, and
  // the parser must leave them alone.
  EXPECT_EQ(outcome.leftover, 7u);
}

}  // namespace
}  // namespace zx4

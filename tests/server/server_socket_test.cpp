// The server over real loopback sockets: routing over one kept-alive
// connection, static files, bodies over their caps, malformed and pipelined
// requests, the Origin check and the audit log.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "server_socket_support.hpp"

namespace zx4 {
namespace {

using test::HTTPTestClient;

// The rows share one client, and request() returns an answer without sending once its connection
// is closed. A route that ended the connection would therefore fail the rows after it, so the 404
// and 500 answers must keep it open too.
TEST_F(ServerSocketTest, RoutesRequestsOverOneKeepAliveConnection) {
  startWithRoutes();
  HTTPTestClient client("127.0.0.1", port());
  // The literal path storage has to win over the id pattern, which would have answered "item
  // id=storage". A method with no route on a known path, PATCH here, gives 404 just as an unknown
  // path does.
  const std::vector<std::tuple<std::string, std::string, int, std::string>> cases{
      {"GET", "/api/items/storage", 200, "\"storage from 127.0.0.1\""},
      {"GET", "/api/items/7?x=1", 200, "\"item id=7 ?x=1 from 127.0.0.1\""},
      {"DELETE", "/api/items/7", 200, "\"deleted id=7 from 127.0.0.1\""},
      {"GET", "/api/unknown", 404, ""},
      {"PATCH", "/api/items/7", 404, ""},
      {"POST", "/api/fail", 500, R"({"error": "no luck"})"},
      {"GET", "/", 200, "<h1>ZX4</h1>"},
  };
  for (const auto& [method, target, status, body] : cases) {
    const auto answer = client.request(method, target);
    EXPECT_EQ(answer.status, status) << method << " " << target;
    EXPECT_EQ(answer.body, body) << method << " " << target;
  }
  EXPECT_TRUE(client.connected());
  // HEAD is not answered by way of GET: the same "/" gave 200 a moment ago.
  EXPECT_EQ(client.request("HEAD", "/").status, 404);
}

TEST_F(ServerSocketTest, ServesTheUiFolderAndNothingOutsideIt) {
  startWithRoutes();
  HTTPTestClient client("127.0.0.1", port());
  auto answer = client.request("GET", "/");
  EXPECT_EQ(answer.header("Content-Type"), "text/html; charset=utf-8");
  answer = client.request("GET", "/css/app.css");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("Content-Type"), "text/css; charset=utf-8");
  // A folder that exists gives 500, whereas a name that leads nowhere gives 404.
  EXPECT_EQ(client.request("GET", "/css").status, 500);
  EXPECT_EQ(client.request("GET", "/missing.png").status, 404);
  const auto escape =
      test::rawExchange("127.0.0.1", port(), "GET /../secret.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  // rfind with position 0 can match only at the very start, so this checks the status line and not
  // some later text. The request's "Connection: close" lets rawExchange end with the stream
  // instead of waiting for its time limit.
  EXPECT_EQ(escape.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << escape;
  EXPECT_EQ(escape.find("secret"), std::string::npos);
}

TEST_F(ServerSocketTest, ABodyOverItsCapIsRefusedAndTheConnectionGoesOn) {
  startWithRoutes();
  HTTPTestClient client("127.0.0.1", port());
  // The cap is inclusive: 16 bytes is exactly what this route takes, as 1'048'576 is for /api/big
  // below.
  auto answer = client.request("POST", "/api/items", std::string(16, 'x'));
  EXPECT_EQ(answer.body, R"({"length":16})");
  answer = client.request("PUT", "/api/big", std::string(1'048'576, 'x'));
  EXPECT_EQ(answer.body, R"({"length":1048576})");
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.request("GET", "/api/items/1").status, 200);

  // A chunked body declares no length: it is read, and the route answers.
  const auto chunked = test::rawExchange(
      "127.0.0.1", port(),
      "POST /api/items HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdef\r\n1\r\nx\r\n0\r\n\r\n"
      "GET /api/items/2 HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  // The chunk size is hexadecimal: "10" brings 16 bytes, which fill the cap, and the chunk of one
  // byte after it makes 17.
  EXPECT_EQ(chunked.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << chunked;
  EXPECT_NE(chunked.find("{\"error\": \"Invalid request body: Request body is larger than the limit of 16 bytes\"}"),
            std::string::npos)
      << chunked;
  // This 200 belongs to the GET sent behind the chunked body. It can only be answered if the
  // server read the refused body to its end and found where the next request starts.
  EXPECT_NE(chunked.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << chunked;
}

// Only the head is sent: the answer must come without the body, or the
// exchange ends at its time limit with nothing (or "100 Continue") read. The
// route answers as it answers a chunked body over its cap.
TEST_F(ServerSocketTest, ABodyDeclaredOverItsCapIsRefusedFromTheHeadAndTheConnectionCloses) {
  startWithRoutes();
  // The limit column both picks the declared length and appears in the expected message. The two
  // routes turn the same error into different statuses, 400 and 500.
  const std::vector<std::tuple<std::string, std::string, std::size_t, std::string>> cases{
      {"POST /api/items", "Expect: 100-continue\r\n", 16, "400 Bad Request"},
      {"POST /api/items", "", 16, "400 Bad Request"},
      {"PUT /api/big", "Expect: 100-continue\r\n", 1'048'576, "500 Internal Server Error"},
      {"PUT /api/big", "", 1'048'576, "500 Internal Server Error"},
  };
  for (const auto& [line, expect, limit, status] : cases) {
    SCOPED_TRACE(line + " " + expect);
    // The declared length is 17 for the cap of 16, one byte over, and 200'000'000 for the cap of
    // 1'048'576.
    const std::string head = line + " HTTP/1.1\r\nHost: localhost\r\n" + expect +
                             "Content-Length: " + std::to_string(limit == 16 ? 17 : 200'000'000) + "\r\n\r\n";
    const auto answer = test::rawExchange("127.0.0.1", port(), head);
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + status + "\r\n", 0), 0u) << answer;
    // The client may still send the body it declared, and on an open connection those bytes would
    // be taken for the next request.
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("{\"error\": \"Invalid request body: Request body is larger than the limit of " +
                          std::to_string(limit) + " bytes\"}"),
              std::string::npos)
        << answer;
  }
  // A body within the cap is still invited.
  const auto invited = test::rawExchange(
      "127.0.0.1", port(), "POST /api/items HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 16\r\n\r\n");
  // The body is never sent, so the interim answer is all that can arrive before rawExchange
  // reaches its limit. Comparing the whole text shows that no final answer came with it.
  EXPECT_EQ(invited, "HTTP/1.1 100 Continue\r\n\r\n");
}

TEST_F(ServerSocketTest, AnswersMalformedRequestsWith400AndKeepsServing) {
  startWithRoutes();
  // In turn: no valid request line, a header field of 40'000 bytes, a chunk size that is not
  // hexadecimal, two lengths that disagree, and control bytes. The last needs its explicit size of
  // 8, because a string built from the literal alone would end at the leading zero byte.
  const std::vector<std::string> cases{
      "BROKEN LINE\r\n\r\n",
      "GET /api/items/1 HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(40'000, 'a') + "\r\n\r\n",
      "POST /api/items HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\nnothex\r\n",
      "GET /api/items/1 HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
      std::string("\0\1\2\3\r\n\r\n", 8),
  };
  for (const auto& bytes : cases) {
    const auto answer = test::rawExchange("127.0.0.1", port(), bytes);
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << bytes.substr(0, 40) << " -> " << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
  }
  // The connections above were given up one by one, so a fresh one shows that the server itself
  // still answers.
  HTTPTestClient client("127.0.0.1", port());
  EXPECT_EQ(client.request("GET", "/api/items/1").status, 200);
}

TEST_F(ServerSocketTest, PipelinedRequestsAreAnsweredInOrder) {
  startWithRoutes();
  std::string requests;
  // All 21 requests are written at once, before an answer is read. Only the last asks for the
  // connection to close, which ends the exchange.
  for (int i = 0; i < 20; ++i) requests += "GET /api/items/" + std::to_string(i) + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
  requests += "GET /api/items/last HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  const auto answers = test::rawExchange("127.0.0.1", port(), requests);
  std::size_t position = 0;
  for (int i = 0; i < 20; ++i) {
    // Each search starts at the previous match, so an answer that came too early is not found. The
    // space after the number keeps id=1 from matching id=10 to id=19.
    position = answers.find("\"item id=" + std::to_string(i) + " ", position);
    ASSERT_NE(position, std::string::npos) << i;
  }
  EXPECT_NE(answers.find("item id=last", position), std::string::npos);
}

TEST_F(ServerSocketTest, RefusesForeignOriginsAndAuditsEveryMutatingRequest) {
  startWithRoutes();
  HTTPTestClient client("127.0.0.1", port());
  const test::Fields foreign{{"Origin", "http://evil.example"}, {"User-Agent", "tester/1"}};
  auto answer = client.request("POST", "/api/items", "{}", foreign);
  EXPECT_EQ(answer.status, 403);
  EXPECT_EQ(answer.body, R"({"error": "Origin not allowed"})");
  // The same foreign Origin passes on a GET: the check concerns requests that change something.
  EXPECT_EQ(client.request("GET", "/api/items/1", "", foreign).status, 200);
  EXPECT_EQ(client.request("POST", "/api/items", "{}", {{"Origin", "http://127.0.0.1"}}).status, 200);
  EXPECT_EQ(client.request("DELETE", "/api/items/9?why=test").status, 200);
  EXPECT_EQ(client.request("POST", "/api/nowhere").status, 404);
  EXPECT_EQ(client.request("POST", "/api/fail").status, 500);

  std::istringstream lines(auditFile());
  std::vector<std::string> entries;
  for (std::string line; std::getline(lines, line);) entries.push_back(line);
  // Six requests were sent, and the GET leaves no entry, which makes five. The refused POST is
  // among them, so a request is logged even when its route never runs.
  ASSERT_EQ(entries.size(), 5u) << auditFile();
  // The log escapes slashes as \/, and the raw string literal keeps those backslashes as they are.
  EXPECT_NE(entries[0].find(R"("method":"POST","path":"\/api\/items","status":403)"), std::string::npos) << entries[0];
  EXPECT_NE(entries[0].find(R"("ip":"127.0.0.1","userAgent":"tester\/1"})"), std::string::npos) << entries[0];
  EXPECT_NE(entries[1].find(R"("status":200)"), std::string::npos);
  // The logged path keeps its query string.
  EXPECT_NE(entries[2].find(R"("method":"DELETE","path":"\/api\/items\/9?why=test","status":200)"), std::string::npos);
  EXPECT_NE(entries[3].find(R"("path":"\/api\/nowhere","status":404)"), std::string::npos);
  EXPECT_NE(entries[4].find(R"("path":"\/api\/fail","status":500)"), std::string::npos);
}

}  // namespace
}  // namespace zx4

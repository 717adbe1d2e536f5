#pragma once
// Blocking HTTP and WebSocket clients for tests, built on Beast's client
// side. Every operation gives up after a few seconds, so a server that
// stops answering fails the test instead of hanging it.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zx4::test {

struct HTTPAnswer {
  int status = 0;  // 0: no answer (connection failed or closed)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(const std::string& name) const;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// One keep-alive connection.
class HTTPTestClient {
 public:
  HTTPTestClient(const std::string& host, unsigned short port);
  ~HTTPTestClient();

  HTTPAnswer request(const std::string& method, const std::string& target, const std::string& body = "",
                     const Fields& fields = {});
  bool connected() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Sends `bytes` on a new connection and returns everything the server sends
// back until it closes (or until the time limit).
std::string rawExchange(const std::string& host, unsigned short port, const std::string& bytes,
                        std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

struct WebSocketClose {
  std::uint16_t code = 0;
  std::string reason;
};

class WebSocketTestClient {
 public:
  // `source`, when given, is the client's own address (another loopback
  // address, say).
  WebSocketTestClient(const std::string& host, unsigned short port, const std::string& source = {});
  ~WebSocketTestClient();

  // The handshake; false (with the answer's status) when it is refused.
  bool open(const std::string& target, const Fields& fields = {}, int* refusedStatus = nullptr);
  void sendText(const std::string& text);
  // The next message; none when the server closed (see closeReceived()) or
  // nothing came in time.
  std::optional<std::string> read(std::chrono::milliseconds limit = std::chrono::milliseconds(3000));
  void close(std::uint16_t code = 1000);
  const WebSocketClose& closeReceived() const;
  // Stops reading from the socket (a client that cannot keep up).
  void stopReading();
  // Fixes the socket's receive buffer, so the system does not grow it.
  void fixReceiveBuffer(int bytes);
  // The socket's descriptor, for ::shutdown() from another thread.
  int nativeHandle();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// rawExchange over TLS (the server's certificate is not verified).
std::string tlsExchange(const std::string& host, unsigned short port, const std::string& bytes);

// Opens a WebSocket over TLS, sends `text` and returns the first message
// that comes back.
std::optional<std::string> tlsWebSocketRoundTrip(const std::string& host, unsigned short port,
                                                 const std::string& target, const std::string& text);

// The cipher a TLS 1.2 handshake settles on when the client offers the
// suites of `offered` (an OpenSSL cipher list, in the client's order); empty
// when the handshake fails.
std::string tls12CipherChosen(const std::string& host, unsigned short port, const std::string& offered);

// A self-signed certificate and key for "localhost"/127.0.0.1 in `folder`:
// returns the two paths. The key is private to its owner (mode 0600).
std::pair<std::string, std::string> writeSelfSignedPair(const std::string& folder);

}  // namespace zx4::test

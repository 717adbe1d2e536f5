/*
 * Blocking clients with which the tests talk to a server over plain HTTP, WebSocket and TLS, built
 * on Boost.Beast. A call starts asynchronous operations whose handlers set a local done flag, then
 * drives its own io_context through runUntil until the flag is set or a time limit closes the
 * socket. The two client classes keep their context and stream in a State from one call to the
 * next, while the free exchange functions connect anew each time. Network failures come back as
 * empty or partial results, so a test sees them as a failed expectation. The last function writes
 * a certificate and key for a TLS server to load.
 */
#include "server/support/http_test_client.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <stdexcept>

namespace zx4::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
// Bounds the WebSocket handshake, write and close and the TLS exchanges; read() and rawExchange
// take their limit from the caller.
constexpr auto kLimit = std::chrono::seconds(5);
// A request's limit only ends one that would otherwise hang: an answer that
// takes long on a loaded machine (a key made for a new pair) is awaited.
constexpr auto kAnswerLimit = std::chrono::seconds(60);

// Runs the io context until `done` or the time limit; on time out the
// stream is closed and the pending operation drained.
template <class Closer>
bool runUntil(asio::io_context& io, const bool& done, std::chrono::steady_clock::duration limit, Closer close) {
  // A context that ran out of work stays stopped, and without the restart the second call on a
  // client would return at once.
  io.restart();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    // Zero means that the deadline passed or no work is left; in either case running on could not
    // set done.
    if (io.run_one_until(deadline) == 0) break;
  }
  if (done) return true;
  // The pending handlers refer to locals of the caller, so they have to run before it returns.
  // Closing the stream makes them complete with an error, and the extra second of running delivers
  // them. That may set done as well, yet the result stays false.
  close();
  io.restart();
  io.run_for(std::chrono::seconds(1));
  return false;
}

}  // namespace

// Field names compare without regard to case, and the first of several equal names wins. An absent
// field gives nullopt, which differs from one with an empty value.
std::optional<std::string> HTTPAnswer::header(const std::string& name) const {
  for (const auto& [field, value] : headers) {
    if (beast::iequals(field, name)) return value;
  }
  return std::nullopt;
}

struct HTTPTestClient::State {
  // Declared first, so that it is destroyed last: the stream is built on this context.
  asio::io_context io;
  beast::tcp_stream stream{io};
  // Kept between requests, because a read may take in bytes beyond the end of one answer, and they
  // belong to the next.
  beast::flat_buffer buffer;
  bool open = false;
};

// A refused connection does not throw but shows in connected(). The host must be a numeric
// address, since make_address resolves no names.
HTTPTestClient::HTTPTestClient(const std::string& host, unsigned short port) : state_(std::make_unique<State>()) {
  boost::system::error_code error;
  state_->stream.socket().connect(tcp::endpoint(asio::ip::make_address(host), port), error);
  state_->open = !error;
}

// Defined here because the unique_ptr needs the complete State to delete it.
HTTPTestClient::~HTTPTestClient() = default;

// Tells what the last exchange left behind and does not probe the socket: a close by the server
// since then shows only in the next request.
bool HTTPTestClient::connected() const { return state_->open; }

HTTPAnswer HTTPTestClient::request(const std::string& method, const std::string& target, const std::string& body,
                                   const Fields& fields) {
  HTTPAnswer answer;
  if (!state_->open) return answer;
  http::request<http::string_body> request{http::string_to_verb(method), target, 11};
  request.method_string(method);
  request.set(http::field::host, "127.0.0.1");
  bool chunked = false;
  for (const auto& [name, value] : fields) {
    if (beast::iequals(name, "Transfer-Encoding") && beast::iequals(value, "chunked")) {
      // Held back until the payload is prepared: prepare_payload sets a Content-Length from the
      // body and would drop the chunked coding again.
      chunked = true;
      continue;
    }
    // set replaces a field of the same name, so a caller can override the Host above, and of a
    // name given twice the last value is sent.
    request.set(name, value);
  }
  request.body() = body;
  // A POST or PUT with an empty body still declares a length of 0, while a GET without one
  // declares nothing.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") request.prepare_payload();
  // The body goes in chunks, with no Content-Length.
  if (chunked) request.chunked(true);

  bool done = false;
  boost::system::error_code failure;
  http::response_parser<http::string_body> parser;
  // Raises Beast's default limit for a response to 64 MiB; an answer over the limit fails the
  // read.
  parser.body_limit(64 * 1024 * 1024);
  // An answer to HEAD may declare a length but has no body, and without this the read would wait
  // for bytes that never come.
  if (method == "HEAD") parser.skip(true);
  http::async_write(state_->stream, request, [&](boost::system::error_code error, std::size_t) {
    if (error) {
      failure = error;
      done = true;
      return;
    }
    http::async_read(state_->stream, state_->buffer, parser, [&](boost::system::error_code readError, std::size_t) {
      failure = readError;
      done = true;
    });
  });
  // After a failure it is unknown where in the stream the next answer would start, so the client
  // is closed for good and this and later calls return an answer that was never filled in.
  if (!runUntil(state_->io, done, kAnswerLimit, [&] { state_->stream.socket().close(); }) || failure) {
    state_->open = false;
    return answer;
  }
  const auto& response = parser.get();
  answer.status = static_cast<int>(response.result_int());
  for (const auto& field : response) answer.headers.emplace_back(field.name_string(), field.value());
  answer.body = response.body();
  // An answer that announces the close counts at once, so connected() is false even before the
  // socket sees its end.
  if (!response.keep_alive()) state_->open = false;
  return answer;
}

// Sends the bytes exactly as given, malformed or pipelined, and returns whatever arrives until the
// server closes or the limit passes. A connection that fails gives an empty string.
std::string rawExchange(const std::string& host, unsigned short port, const std::string& bytes,
                        std::chrono::milliseconds limit) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect(tcp::endpoint(asio::ip::make_address(host), port), error);
  if (error) return {};
  // An error here does not end the exchange: a server may answer and close before it has taken all
  // the bytes, and that answer may still be there to read.
  asio::write(socket, asio::buffer(bytes), error);
  std::string received;
  std::array<char, 4096> chunk;
  bool done = false;
  // Each completed read starts the next through this function object. The handlers hold it by
  // reference, so it must live until runUntil has drained them.
  std::function<void()> readMore = [&] {
    socket.async_read_some(asio::buffer(chunk), [&](boost::system::error_code readError, std::size_t size) {
      // The bytes are added before the error is looked at; the end of the stream also arrives as
      // an error.
      received.append(chunk.data(), size);
      if (readError) {
        done = true;
        return;
      }
      readMore();
    });
  };
  readMore();
  // Running into the limit is a normal end here, as for a server that keeps the connection open,
  // so the result is not used and what was received is returned.
  runUntil(io, done, limit, [&] { socket.close(); });
  return received;
}

struct WebSocketTestClient::State {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  std::string host;
  unsigned short port;
  std::string source;
  WebSocketClose close;
};

WebSocketTestClient::WebSocketTestClient(const std::string& host, unsigned short port, const std::string& source)
    : state_(std::make_unique<State>()) {
  state_->host = host;
  state_->port = port;
  state_->source = source;
}

WebSocketTestClient::~WebSocketTestClient() = default;

// True only once the server has accepted the upgrade. The fields go into the handshake request,
// and refusedStatus, when given, receives the HTTP status of the answer.
bool WebSocketTestClient::open(const std::string& target, const Fields& fields, int* refusedStatus) {
  boost::system::error_code error;
  if (!state_->source.empty()) {
    auto& socket = beast::get_lowest_layer(state_->ws).socket();
    const auto source = asio::ip::make_address(state_->source);
    // A source address has to be bound before connecting, hence the explicit open. Port 0 leaves
    // the port to the system. With several loopback addresses one test can appear as several
    // clients.
    socket.open(source.is_v4() ? tcp::v4() : tcp::v6(), error);
    if (!error) socket.bind(tcp::endpoint(source, 0), error);
    if (error) return false;
  }
  beast::get_lowest_layer(state_->ws).socket().connect(tcp::endpoint(asio::ip::make_address(state_->host), state_->port),
                                                       error);
  if (error) return false;
  // The fields are captured by copy, as the stream keeps the decorator beyond this call.
  state_->ws.set_option(websocket::stream_base::decorator([fields](websocket::request_type& request) {
    for (const auto& [name, value] : fields) request.set(name, value);
  }));
  websocket::response_type response;
  bool done = false;
  state_->ws.async_handshake(response, state_->host + ":" + std::to_string(state_->port), target,
                             [&](boost::system::error_code handshakeError) {
                               error = handshakeError;
                               done = true;
                             });
  const bool finished = runUntil(state_->io, done, kLimit, [&] { beast::get_lowest_layer(state_->ws).close(); });
  // The response is filled in for a declined upgrade too, which is how a test learns the status of
  // the refusal.
  if (refusedStatus != nullptr) *refusedStatus = static_cast<int>(response.result_int());
  return finished && !error;
}

// Reports no result: a write that fails or outlasts the limit leaves a connection on which the
// next read() gives nullopt.
void WebSocketTestClient::sendText(const std::string& text) {
  bool done = false;
  state_->ws.text(true);
  state_->ws.async_write(asio::buffer(text), [&](boost::system::error_code, std::size_t) { done = true; });
  runUntil(state_->io, done, kLimit, [&] { beast::get_lowest_layer(state_->ws).close(); });
}

// Returns one whole message, or nullopt on an error or at the limit. Reaching the limit closes the
// connection, so a read that expects silence must be the last use of the client.
std::optional<std::string> WebSocketTestClient::read(std::chrono::milliseconds limit) {
  beast::flat_buffer buffer;
  bool done = false;
  boost::system::error_code error;
  state_->ws.async_read(buffer, [&](boost::system::error_code readError, std::size_t) {
    error = readError;
    done = true;
  });
  if (!runUntil(state_->io, done, limit, [&] { beast::get_lowest_layer(state_->ws).close(); })) return std::nullopt;
  if (error) {
    // When the server ended the connection with a close frame, its code and text are kept for
    // closeReceived().
    state_->close.code = state_->ws.reason().code;
    state_->close.reason = std::string(state_->ws.reason().reason.data(), state_->ws.reason().reason.size());
    return std::nullopt;
  }
  return beast::buffers_to_string(buffer.data());
}

// Sends a close frame and waits for the peer's; a peer that does not reply within the limit has
// the connection closed on it.
void WebSocketTestClient::close(std::uint16_t code) {
  bool done = false;
  state_->ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(code)),
                         [&](boost::system::error_code) { done = true; });
  runUntil(state_->io, done, kLimit, [&] { beast::get_lowest_layer(state_->ws).close(); });
}

const WebSocketClose& WebSocketTestClient::closeReceived() const { return state_->close; }

// The context runs only inside calls, so nothing is read between them anyway. The small receive
// buffer limits what the system still accepts on the client's behalf, and the server's messages
// back up sooner.
void WebSocketTestClient::stopReading() {
  boost::system::error_code ignored;
  beast::get_lowest_layer(state_->ws).socket().set_option(asio::socket_base::receive_buffer_size(4096), ignored);
}

// On Linux an explicit size also ends the automatic growth of the buffer, so how much a silent
// client takes in stays bounded.
void WebSocketTestClient::fixReceiveBuffer(int bytes) {
  boost::system::error_code ignored;
  beast::get_lowest_layer(state_->ws).socket().set_option(asio::socket_base::receive_buffer_size(bytes), ignored);
}

// The client keeps ownership of the descriptor: callers may inspect or tune it but must not close
// it.
int WebSocketTestClient::nativeHandle() { return beast::get_lowest_layer(state_->ws).socket().native_handle(); }

// The counterpart of rawExchange inside TLS. No verify mode is set, so a self-signed certificate
// such as the one from writeSelfSignedPair is accepted.
std::string tlsExchange(const std::string& host, unsigned short port, const std::string& bytes) {
  asio::io_context io;
  asio::ssl::context context(asio::ssl::context::tls_client);
  beast::ssl_stream<beast::tcp_stream> stream(io, context);
  boost::system::error_code error;
  beast::get_lowest_layer(stream).socket().connect(tcp::endpoint(asio::ip::make_address(host), port), error);
  if (error) return {};
  std::string received;
  std::array<char, 4096> chunk;
  bool done = false;
  std::function<void()> readMore = [&] {
    stream.async_read_some(asio::buffer(chunk), [&](boost::system::error_code readError, std::size_t size) {
      received.append(chunk.data(), size);
      if (readError) {
        done = true;
        return;
      }
      readMore();
    });
  };
  // Handshake, write and reads follow one another through their handlers; an error at any step
  // sets done, and the text received so far is returned.
  stream.async_handshake(asio::ssl::stream_base::client, [&](boost::system::error_code handshakeError) {
    if (handshakeError) {
      done = true;
      return;
    }
    asio::async_write(stream, asio::buffer(bytes), [&](boost::system::error_code writeError, std::size_t) {
      if (writeError) {
        done = true;
        return;
      }
      readMore();
    });
  });
  runUntil(io, done, kLimit, [&] { beast::get_lowest_layer(stream).close(); });
  return received;
}

std::optional<std::string> tlsWebSocketRoundTrip(const std::string& host, unsigned short port,
                                                 const std::string& target, const std::string& text) {
  asio::io_context io;
  asio::ssl::context context(asio::ssl::context::tls_client);
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(io, context);
  boost::system::error_code error;
  beast::get_lowest_layer(ws).socket().connect(tcp::endpoint(asio::ip::make_address(host), port), error);
  if (error) return std::nullopt;
  beast::flat_buffer buffer;
  bool done = false;
  // The TLS handshake belongs to the layer below and must finish before the WebSocket upgrade can
  // be sent through it.
  ws.next_layer().async_handshake(asio::ssl::stream_base::client, [&](boost::system::error_code tlsError) {
    if (tlsError) {
      done = true;
      return;
    }
    ws.async_handshake(host, target, [&](boost::system::error_code handshakeError) {
      if (handshakeError) {
        done = true;
        return;
      }
      ws.async_write(asio::buffer(text), [&](boost::system::error_code writeError, std::size_t) {
        if (writeError) {
          done = true;
          return;
        }
        ws.async_read(buffer, [&](boost::system::error_code readError, std::size_t) {
          error = readError;
          done = true;
        });
      });
    });
  });
  // Only the read stores its error. A step that fails earlier sets done and leaves the buffer
  // empty, which the size check catches; an empty message therefore counts as no answer too.
  if (!runUntil(io, done, kLimit, [&] { beast::get_lowest_layer(ws).close(); }) || error || buffer.size() == 0) {
    return std::nullopt;
  }
  return beast::buffers_to_string(buffer.data());
}

std::string tls12CipherChosen(const std::string& host, unsigned short port, const std::string& offered) {
  asio::io_context io;
  asio::ssl::context context(asio::ssl::context::tls_client);
  // The cipher list set below governs TLS 1.2 and older only. Were TLS 1.3 allowed, its own suites
  // could be chosen whatever was offered.
  SSL_CTX_set_max_proto_version(context.native_handle(), TLS1_2_VERSION);
  if (SSL_CTX_set_cipher_list(context.native_handle(), offered.c_str()) != 1) return {};
  beast::ssl_stream<beast::tcp_stream> stream(io, context);
  boost::system::error_code error;
  beast::get_lowest_layer(stream).socket().connect(tcp::endpoint(asio::ip::make_address(host), port), error);
  if (error) return {};
  bool done = false;
  stream.async_handshake(asio::ssl::stream_base::client, [&](boost::system::error_code handshakeError) {
    error = handshakeError;
    done = true;
  });
  // A server that shares none of the offered ciphers fails the handshake, which gives an empty
  // string.
  if (!runUntil(io, done, kLimit, [&] { beast::get_lowest_layer(stream).close(); }) || error) return {};
  return SSL_get_cipher_name(stream.native_handle());
}

// Writes cert.pem and key.pem into the folder, which must exist and be writable, replacing files
// of those names. Returns the certificate's path first, then the key's.
std::pair<std::string, std::string> writeSelfSignedPair(const std::string& folder) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* certificate = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
  // Valid from now for 86400 seconds, one day.
  X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Issuer and subject are the same name, which makes it self-signed. The signature covers the
  // fields set so far, so signing comes last.
  X509_set_issuer_name(certificate, name);
  X509_sign(certificate, key, EVP_sha256());
  const std::string certificatePath = folder + "/cert.pem";
  const std::string keyPath = folder + "/key.pem";
  FILE* file = std::fopen(certificatePath.c_str(), "w");
  PEM_write_X509(file, certificate);
  std::fclose(file);
  file = std::fopen(keyPath.c_str(), "w");
  // No cipher and no passphrase: the key is stored unencrypted, so a server can load it without
  // being asked for one.
  PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(file);
  // Only its owner may read a key that is served.
  ::chmod(keyPath.c_str(), 0600);
  // The certificate holds its own reference to the key, so both are released here; the name
  // belongs to the certificate and goes with it.
  X509_free(certificate);
  EVP_PKEY_free(key);
  return {certificatePath, keyPath};
}

}  // namespace zx4::test

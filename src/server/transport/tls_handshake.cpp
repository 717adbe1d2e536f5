#include "server/transport/tls_handshake.hpp"

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <optional>
#include <utility>

#include "server/transport/awaitable_tuple.hpp"

namespace zx4 {
namespace {

using Received = std::function<void(std::size_t)>;

// Tells `received` of each read while it lives, from the BIO through which
// OpenSSL takes the client's bytes (Asio's end of a BIO pair, filled from
// the socket). The handshake's frame may end while it waits, and reads
// after it are counted as a request's: both end the count.
class ReadCount {
 public:
  ReadCount(TLSStream& stream, Received received)
      : bio_(SSL_get_rbio(stream.native_handle())), received_(std::move(received)) {
    BIO_set_callback_arg(bio_, reinterpret_cast<char*>(this));
    BIO_set_callback_ex(bio_, &ReadCount::afterRead);
  }
  ReadCount(const ReadCount&) = delete;
  ReadCount& operator=(const ReadCount&) = delete;
  ~ReadCount() {
    BIO_set_callback_ex(bio_, nullptr);
    BIO_set_callback_arg(bio_, nullptr);
  }

 private:
  static long afterRead(BIO* bio, int operation, const char*, std::size_t, int, long, int result,
                        std::size_t* processed) {
    if (operation == (BIO_CB_READ | BIO_CB_RETURN) && result > 0 && processed != nullptr && *processed > 0) {
      reinterpret_cast<ReadCount*>(BIO_get_callback_arg(bio))->received_(*processed);
    }
    return result;
  }

  BIO* bio_;
  Received received_;
};

}  // namespace

boost::asio::awaitable<bool> serverHandshake(TLSStream& stream, Received received) {
  std::optional<ReadCount> count;
  if (received) count.emplace(stream, std::move(received));
  auto [error] = co_await stream.async_handshake(boost::asio::ssl::stream_base::server, kTuple);
  co_return !error;
}

}  // namespace zx4

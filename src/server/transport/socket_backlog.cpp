#include "server/transport/socket_backlog.hpp"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace zx4 {

std::optional<SocketBacklog> socketBacklog(int descriptor) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  // Older kernels fill less of the structure; the count of bytes sent is
  // the last field read here.
  if (size < offsetof(tcp_info, tcpi_bytes_sent) + sizeof info.tcpi_bytes_sent) return std::nullopt;
  return SocketBacklog{info.tcpi_notsent_bytes > 0, info.tcpi_bytes_sent};
}

}  // namespace zx4

/*
 * Moves the calling thread into a new network namespace and builds the loopback addresses used
 * inside it. The loopback interface starts out down there, so it is raised through a short-lived
 * socket.
 */
#include "support/private_network.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace zx4::test {

sockaddr_in loopbackAddress(unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool enterNewPrivateNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  const int socketFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socketFd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // The flags are read first, so that adding IFF_UP keeps the others.
  bool up = ::ioctl(socketFd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  up = up && ::ioctl(socketFd, SIOCSIFFLAGS, &request) == 0;
  ::close(socketFd);
  return up;
}

}  // namespace zx4::test

#pragma once
// Private network namespaces for the tests that start servers: a namespace
// of their own with only the loopback interface up, and a fresh one for
// every test case when several cases share a process.

#include <netinet/in.h>

namespace zx4::test {

// The IPv4 loopback address with `port`, ready for bind or connect.
sockaddr_in loopbackAddress(unsigned short port);

// Moves the calling thread (and the processes it starts) into a new network
// namespace with the loopback interface up. False where the system does not
// allow it.
bool enterNewPrivateNetwork();

// From the next test case on, each case starts in a namespace of its own, so
// that a server one case started, or the sockets it left, never meet the next
// case's even when the cases share a process. Registered once; later calls
// do nothing.
void renewPrivateNetworkForEachTest();

}  // namespace zx4::test

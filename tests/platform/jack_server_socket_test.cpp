// Looking for a JACK server without libjack: the socket's name as libjack
// builds it, and a server counted as there only while its socket accepts.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/jack_server_socket.hpp"

namespace zx4::platform {
namespace {

TEST(JackServerSocketTest, NamedAsLibjackNamesIt) {
  const std::string uid = std::to_string(::getuid());
  struct Case {
    const char* server;
    bool promiscuous;
    std::string socket;
  };
  const Case cases[] = {
      {"default", false, "/dev/shm/jack_default_" + uid + "_0"},
      {"studio/a\\b", false, "/dev/shm/jack_studio_a_b_" + uid + "_0"},
      {"default", true, "/dev/shm/jack_default_0"},
  };
  for (const auto& c : cases) {
    if (c.promiscuous) {
      ::setenv("JACK_PROMISCUOUS_SERVER", "", 1);  // set at all, even empty
    } else {
      ::unsetenv("JACK_PROMISCUOUS_SERVER");
    }
    EXPECT_EQ(jack2ServerSockets(c.server).front(), c.socket) << c.server;
  }
  ::unsetenv("JACK_PROMISCUOUS_SERVER");
}

TEST(JackServerSocketTest, PipeWiresSocketIsItsRemoteInItsRuntimeFolder) {
  ::unsetenv("PIPEWIRE_REMOTE");
  ::unsetenv("PIPEWIRE_RUNTIME_DIR");
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(pipeWireSocket(), "/run/user/1000/pipewire-0");
  ::setenv("PIPEWIRE_RUNTIME_DIR", "/run/pw", 1);
  ::setenv("PIPEWIRE_REMOTE", "other", 1);
  EXPECT_EQ(pipeWireSocket(), "/run/pw/other");
  ::setenv("PIPEWIRE_REMOTE", "/srv/pw-socket", 1);
  EXPECT_EQ(pipeWireSocket(), "/srv/pw-socket");
  ::unsetenv("PIPEWIRE_REMOTE");
  ::unsetenv("PIPEWIRE_RUNTIME_DIR");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(pipeWireSocket(), "");
}

// A listening socket at the server's name is a server; the file a killed
// server leaves behind, or no file, is none.
TEST(JackServerSocketTest, AServerIsThereOnlyWhileItsSocketAccepts) {
  const std::string server = "zx4test-socket-" + std::to_string(::getpid());
  const std::string path = jack2ServerSockets(server).front();
  EXPECT_FALSE(jackServerAnswers(server));

  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  EXPECT_FALSE(jackServerAnswers(server)) << "bound but not listening";
  ASSERT_EQ(::listen(listener, 4), 0);
  EXPECT_TRUE(jackServerAnswers(server));

  ::close(listener);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(jackServerAnswers(server)) << "a stale socket file";
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace zx4::platform

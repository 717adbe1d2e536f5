// A JACK client that stops itself (SIGSTOP) inside the JACK library's
// metadata database, while it holds the database's lock: every other JACK
// client of the user waits in jack_client_open until it goes on (SIGCONT),
// and for good when it is killed there. It stops when the library creates
// or opens "metadata.db" (the open made under the lock), seen by replacing
// open(): the library's database calls reach this program's definition
// first (linked with its symbols exported).
//
// Usage: jack_lock_holder <server name>
// Goes on to open its client (when the server runs) and exits 0 at once,
// without closing it: the server drops the client of a process that is
// gone, and a close could meet libjack's own hazards (see
// platform/jack_notification_park.hpp). Its libjack threads start through
// ZX4's creator, so that none starting late kills it inside the lock.

#include <dlfcn.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <string_view>

#include "platform/jack_threads.hpp"

namespace {

using Open = int (*)(const char*, int, ...);

void stopInsideTheLock(const char* path, int flags) {
  if ((flags & O_CREAT) != 0 && std::string_view(path).ends_with("/metadata.db")) ::raise(SIGSTOP);
}

int passOn(const char* name, const char* path, int flags, std::va_list arguments) {
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(arguments, mode_t) : 0;
  stopInsideTheLock(path, flags);
  return reinterpret_cast<Open>(::dlsym(RTLD_NEXT, name))(path, flags, mode);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  std::va_list arguments;
  va_start(arguments, flags);
  const int result = passOn("open", path, flags, arguments);
  va_end(arguments);
  return result;
}

extern "C" int open64(const char* path, int flags, ...) {
  std::va_list arguments;
  va_start(arguments, flags);
  const int result = passOn("open64", path, flags, arguments);
  va_end(arguments);
  return result;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  zx4::platform::useJackThreadCreator();
  jack_status_t status{};
  const auto options = static_cast<jack_options_t>(JackNoStartServer | JackServerName);
  jack_client_open("zx4-lock-holder", options, &status, argv[1]);
  ::_exit(0);
}

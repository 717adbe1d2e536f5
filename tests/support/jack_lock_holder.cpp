#include "support/jack_lock_holder.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/private_shm.hpp"

namespace zx4::test {

JackLockHolder::JackLockHolder(const std::string& serverName) {
  if (!enterPrivateShm()) return;
  const char* program = ZX4_JACK_LOCK_HOLDER;
  const char* server = serverName.c_str();
  const pid_t child = ::fork();
  if (child == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDOUT_FILENO);
    ::dup2(quiet, STDERR_FILENO);
    ::execl(program, program, server, nullptr);
    ::_exit(127);
  }
  if (child < 0) return;
  int status = 0;
  if (::waitpid(child, &status, WUNTRACED) == child && WIFSTOPPED(status)) {
    pid_ = child;
    return;
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

JackLockHolder::~JackLockHolder() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

void JackLockHolder::release() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGCONT);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace zx4::test

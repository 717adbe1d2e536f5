/*
 * Keeps a child process stopped while it holds a lock, until release() lets it run on and reports
 * how it ended. A positive pid_ marks a child still held: the constructor sets it once the child
 * has stopped, release() clears it, and the destructor kills and reaps a child that was not
 * released.
 */
#include "support/jack_lock_holder.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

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
  // WUNTRACED makes the wait return when the child stops, which is taken as the sign that it holds
  // the lock; a child that exits instead leaves pid_ unset.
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

std::string JackLockHolder::release() {
  if (pid_ <= 0) return "the lock holder was not holding the lock";
  // Cleared first, so the destructor does not signal a process id already reaped here.
  const pid_t holder = std::exchange(pid_, -1);
  ::kill(holder, SIGCONT);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  // Zero means the child has not ended yet; it is asked again every 10 ms.
  while (::waitpid(holder, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(holder, SIGKILL);
      ::waitpid(holder, nullptr, 0);
      return "the lock holder did not end within 60 s of its release";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFSIGNALED(status)) {
    return "the lock holder died by signal " + std::to_string(WTERMSIG(status)) +
           ", maybe inside the JACK library's lock, which then stays held";
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "the lock holder ended with status " + std::to_string(WEXITSTATUS(status));
  }
  return {};
}

}  // namespace zx4::test

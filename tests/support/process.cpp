/*
 * Starts child processes in two ways. runProcess collects the program's standard output through a
 * pipe while it runs, then reaps it and reads its standard error from a memory file.
 * startServerChild returns at once with a pid, whose end exitOf can poll for. Both children leave
 * with _exit when exec fails, so no second copy of the test runs on.
 */
#include "support/process.hpp"
#include "support/private_shm.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace zx4::test {

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, int timeoutSeconds) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  // Standard error goes to a file, read once the program has ended: it can
  // never fill up and stall the program the way an unread pipe would.
  const int errorFile = ::memfd_create("stderr", MFD_CLOEXEC);
  // Entered before the fork, so that the child inherits the mount.
  enterPrivateShm();  // the program may be zx4, which looks for a JACK server
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::dup2(errorFile >= 0 ? errorFile : ::open("/dev/null", O_WRONLY), STDERR_FILENO);
    for (const auto& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(child, SIGKILL);
      break;
    }
    pollfd waiting{pipeFds[0], POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t count = ::read(pipeFds[0], buffer, sizeof buffer);
    if (count <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // An exit with 3 gives 3; the SIGKILL of a timeout gives 128 + 9 = 137.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (errorFile >= 0) {
    // The child wrote through the same open file, whose shared offset has moved with its writes,
    // so pread reads from explicit positions, beginning at 0.
    off_t at = 0;
    for (ssize_t count; (count = ::pread(errorFile, buffer, sizeof buffer, at)) > 0; at += count) {
      result.errors.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(errorFile);
  }
  return result;
}

pid_t startServerChild(const std::vector<std::string>& arguments, const std::string& logFile,
                       const std::vector<std::string>& environment) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    // The server ends (in order) with the process that started it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers only a parent that dies after prctl; a changed parent id shows that
    // it was already gone.
    if (getppid() != parent) _exit(127);
    const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    for (const auto& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // A failed exec is not seen here: the pid is valid and the child ends with 127.
  return child > 0 ? child : -1;
}

// Returns the raw wait status, to be read with WIFEXITED and the like. Finding the end also reaps
// the child, so a second call for it gives nothing.
std::optional<int> exitOf(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) return status;
    if (ended < 0 || std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace zx4::test

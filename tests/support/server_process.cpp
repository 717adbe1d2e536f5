/*
 * Forks and runs the binary under test, then follows it by its pid and a pipe from its standard
 * output. Construction seeds the TLS declaration and enters the private /dev/shm before the fork,
 * so that the child finds both. The waits and the destructor learn of the process's end through
 * running(), which reaps it and stores its exit status; once that is set no more signals are sent,
 * since the pid may belong to another process. Output stays in the pipe until output() collects
 * it.
 */
#include "support/server_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/private_network.hpp"
#include "support/private_shm.hpp"

namespace zx4::test {
namespace {

bool canConnect(unsigned short port) {
  const int socketFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socketFd < 0) return false;
  sockaddr_in address = loopbackAddress(port);
  const bool connected = ::connect(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(socketFd);
  return connected;
}

// An end by SIGTERM, number 15, gives 143.
int statusOf(int waitStatus) {
  return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

bool seedsPlainHttp = true;

// A declaration already there is kept, so a test can write its own beforehand. "HOME=/tmp/a" loses
// its first five characters and leads to /tmp/a/.zx4/tls.json.
void seedDeclaration(const std::vector<std::string>& environment) {
  if (!seedsPlainHttp) return;
  for (const auto& entry : environment) {
    if (!entry.starts_with("HOME=")) continue;
    const auto folder = std::filesystem::path(entry.substr(5)) / ".zx4";
    std::error_code error;
    if (std::filesystem::exists(folder / "tls.json", error)) return;
    std::filesystem::create_directories(folder, error);
    std::ofstream(folder / "tls.json") << "{\"mode\": \"off\"}\n";
  }
}

}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& environment) : ServerProcess(environment, std::nullopt) {}

ServerProcess::ServerProcess(const std::vector<std::string>& environment,
                             std::optional<std::uint64_t> descriptorLimit)
    : ServerProcess(environment, descriptorLimit, {}) {}

// With a launcher, pid_ is the launcher's process, so signals go to it and the exit status is its
// own. execv searches no path, so the launcher's first word must be the path of its program. When
// the pipe cannot be made, pid_ stays -1 and running() is false.
ServerProcess::ServerProcess(const std::vector<std::string>& environment,
                             std::optional<std::uint64_t> descriptorLimit, const std::vector<std::string>& launcher) {
  std::vector<char*> argv;
  for (const auto& word : launcher) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(const_cast<char*>(ZX4_BINARY));
  argv.push_back(nullptr);
  seedDeclaration(environment);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  enterPrivateShm();
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // A test process that dies (a crash, a timeout's kill) takes its server
    // with it. Servers are started on the test's own thread, whose end is
    // what the signal follows.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(pipeFds[1], STDOUT_FILENO);
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, STDERR_FILENO);
    for (const auto& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
    if (descriptorLimit) {
      const rlimit both{*descriptorLimit, *descriptorLimit};
      ::setrlimit(RLIMIT_NOFILE, &both);
    }
    ::execv(argv.front(), argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  stdout_ = pipeFds[0];
}

ServerProcess::~ServerProcess() {
  // A process still paused cannot act on SIGTERM, so it lasts the ten seconds and is then killed.
  if (running()) {
    ::kill(pid_, SIGTERM);
    if (!waitForExit(std::chrono::seconds(10))) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  if (stdout_ >= 0) ::close(stdout_);
}

void ServerProcess::signal(int signalNumber) {
  if (pid_ > 0 && !exitStatus_) ::kill(pid_, signalNumber);
}

// A signal stops a process thread by thread; each shows "T" in its stat
// once it has.
bool ServerProcess::pause(std::chrono::seconds limit) {
  signal(SIGSTOP);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto allStopped = [this] {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", error)) {
      std::ifstream stat(task.path() / "stat");
      std::string line;
      std::getline(stat, line);
      // The command name stands in parentheses and may hold some itself, so the last ") " is
      // sought: "41 (a) b) T 1" gives T.
      const auto state = line.rfind(") ");
      if (state == std::string::npos || line.substr(state + 2, 1) != "T") return false;
    }
    // When the task folder cannot be opened the loop runs no turn; the error keeps that from
    // passing for stopped.
    return !error;
  };
  while (!allStopped()) {
    if (std::chrono::steady_clock::now() >= deadline || !running()) {
      resume();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// waitpid reports an end only once, so the status is stored at that moment and later calls answer
// from it.
bool ServerProcess::running() {
  if (pid_ <= 0 || exitStatus_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  exitStatus_ = statusOf(status);
  return false;
}

bool ServerProcess::waitUntilListening(unsigned short port, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Checked on each turn, so that a process that dies while booting ends the wait early.
    if (!running()) return false;
    if (canConnect(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::optional<int> ServerProcess::waitForExit(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return exitStatus_;
}

std::string ServerProcess::output() {
  drain(50);
  return output_;
}

// The timeout starts afresh with each read: draining ends at the first silence of that length, or
// at end of file once the output is closed.
void ServerProcess::drain(int timeoutMilliseconds) {
  char buffer[4096];
  for (;;) {
    pollfd waiting{stdout_, POLLIN, 0};
    if (stdout_ < 0 || ::poll(&waiting, 1, timeoutMilliseconds) <= 0) return;
    const ssize_t count = ::read(stdout_, buffer, sizeof buffer);
    if (count <= 0) return;
    output_.append(buffer, static_cast<std::size_t>(count));
  }
}

void seedPlainHttpDeclaration(bool seed) { seedsPlainHttp = seed; }

bool enterPrivateNetwork() {
  if (!enterNewPrivateNetwork()) return false;
  renewPrivateNetworkForEachTest();
  return true;
}

// The .zx4 folder must exist already, since a file stream creates no folders.
void saveBuiltInAudioConfiguration(const std::filesystem::path& home) {
  std::ofstream(home / ".zx4" / "audio-config.json")
      << R"({"version":1,"config":{"sampleRate":48000,"bufferSize":512,)"
         R"("inputDeviceUID":"ZX4VirtualInterface","outputDeviceUID":"ZX4VirtualInterface"}})";
}

}  // namespace zx4::test

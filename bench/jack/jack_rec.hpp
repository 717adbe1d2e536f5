#pragma once
// jack_rec, the recorder JACK 2 ships, run beside zx4 by the JACK bench, and
// the check that every capture port it records has its connections.

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace zx4::bench {

// jack_rec recording `ports` of the server into `file` for `seconds`, its
// output kept in a file beside it.
class JackRec {
 public:
  JackRec(const std::string& server, const std::filesystem::path& file, int seconds, unsigned ports)
      : outputFile_(file.string() + ".out") {
    std::vector<std::string> arguments = {"jack_rec", "-f", file.string(), "-d", std::to_string(seconds), "-b", "24"};
    for (unsigned port = 1; port <= ports; ++port) arguments.push_back("system:capture_" + std::to_string(port));
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(outputFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
      ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
      ::execvp("jack_rec", argv.data());
      ::_exit(127);
    }
  }
  ~JackRec() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGTERM);
      wait(std::chrono::seconds(10));
    }
    std::error_code ignored;
    std::filesystem::remove(outputFile_, ignored);
  }
  JackRec(const JackRec&) = delete;
  JackRec& operator=(const JackRec&) = delete;

  pid_t pid() const { return pid_; }
  // Its exit status once it ended within `limit`.
  std::optional<int> wait(std::chrono::seconds limit) {
    if (ended_) return status_;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }
  std::string output() const {
    std::ifstream in(outputFile_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string outputFile_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = -1;
};

// Connections each of the first `ports` capture ports has.
inline bool everyCaptureConnected(jack_client_t* client, unsigned ports, int connections) {
  for (unsigned port = 1; port <= ports; ++port) {
    jack_port_t* capture = jack_port_by_name(client, ("system:capture_" + std::to_string(port)).c_str());
    if (capture == nullptr) return false;
    const char** names = jack_port_get_all_connections(client, capture);
    int count = 0;
    for (const char** name = names; names != nullptr && *name != nullptr; ++name) ++count;
    if (names != nullptr) jack_free(static_cast<void*>(names));
    if (count < connections) return false;
  }
  return true;
}

}  // namespace zx4::bench

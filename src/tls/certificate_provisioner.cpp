#include "tls/certificate_provisioner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "common/paths.hpp"
#include "common/unique_fd.hpp"
#include "tls/recipe_output.hpp"

extern char** environ;

namespace zx4 {
namespace {

using Clock = std::chrono::steady_clock;

// The inherited environment with PATH led by the system folders; built
// before the fork, since the child may not allocate.
std::vector<std::string> childEnvironment() {
  std::vector<std::string> entries;
  const char* inherited = std::getenv("PATH");
  std::string path = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
  if (inherited != nullptr && *inherited != '\0') path += std::string(":") + inherited;
  entries.push_back(path);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "PATH=", 5) != 0) entries.emplace_back(*entry);
  }
  return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (auto& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Child side: its own process group (so the limit kills everything it
// started), standard input from the null device, both outputs to the pipe,
// and SIGPIPE back to its default, which the server ignores and an exec
// would otherwise pass on to the recipe's pipelines.
[[noreturn]] void execRecipe(int writeEnd, char* const* argv, char* const* envp) {
  ::setpgid(0, 0);
  ::signal(SIGPIPE, SIG_DFL);
  const int devNull = ::open("/dev/null", O_RDONLY);
  if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
  ::dup2(writeEnd, STDOUT_FILENO);
  ::dup2(writeEnd, STDERR_FILENO);
  ::execve(argv[0], argv, envp);
  static constexpr char kReason[] = "the recipe could not be executed\n";
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, kReason, sizeof kReason - 1);
  ::_exit(127);
}

// Reads until every holder of the pipe has closed it or the deadline
// passes; false when the deadline passed first.
bool readUntilClosed(int readEnd, Clock::time_point deadline, std::string& output) {
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd waiting{readEnd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) return true;
    if (ready <= 0) continue;
    const ssize_t count = ::read(readEnd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return true;
    output.append(buffer, static_cast<std::size_t>(count));
  }
}

int statusText(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

// The child's exit status once it ended before the deadline; none when it
// is still running then (a recipe may close its output and go on).
std::optional<int> exitBefore(pid_t child, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) return statusText(status);
    if (ended < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int reap(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return statusText(status);
}

ProvisionOutcome outcomeOf(int status, const std::string& output) {
  if (status == 0) return ProvisionOutcome::of(ProvisionOutcome::Kind::generated);
  if (status == 2) return ProvisionOutcome::of(ProvisionOutcome::Kind::pairAlreadyPresent);
  return ProvisionOutcome::of(ProvisionOutcome::Kind::failed, recipeOutputDigest(output), status);
}

ProvisionOutcome run(const std::filesystem::path& recipe, const std::filesystem::path& folder, bool overwrite,
                     std::chrono::milliseconds limit) {
  std::vector<std::string> arguments{recipe.string(), "--non-interactive", "--dir", folder.string()};
  if (overwrite) arguments.emplace_back("--force");
  auto environment = childEnvironment();
  const auto argv = pointersTo(arguments);
  const auto envp = pointersTo(environment);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return ProvisionOutcome::of(ProvisionOutcome::Kind::couldNotLaunch, std::strerror(errno));
  UniqueFd readEnd(pipeFds[0]);
  UniqueFd writeEnd(pipeFds[1]);
  const pid_t child = ::fork();
  if (child < 0) return ProvisionOutcome::of(ProvisionOutcome::Kind::couldNotLaunch, std::strerror(errno));
  if (child == 0) execRecipe(writeEnd.get(), argv.data(), envp.data());
  // Set from this side too, so the group exists before any kill below.
  ::setpgid(child, child);
  // Only the child holds the write end now, so its exit ends the read.
  writeEnd.reset();
  std::string output;
  const auto deadline = Clock::now() + limit;
  const bool closed = readUntilClosed(readEnd.get(), deadline, output);
  readEnd.reset();
  const auto status = closed ? exitBefore(child, deadline) : std::nullopt;
  if (status) return outcomeOf(*status, output);
  ::kill(-child, SIGKILL);
  return ProvisionOutcome::of(ProvisionOutcome::Kind::timedOut, recipeOutputDigest(output), reap(child));
}

}  // namespace

std::filesystem::path recipePath(const std::filesystem::path& executableDirectory) {
  return executableDirectory / "tls" / "gen-cert.sh";
}

std::string installedRecipePath() { return recipePath(paths::executableDirectory()).string(); }

std::vector<std::filesystem::path> recipeCandidates() { return {recipePath(paths::executableDirectory())}; }

ProvisionOutcome runCertificateRecipe(const std::vector<std::filesystem::path>& candidates,
                                      const std::filesystem::path& folder, bool overwrite,
                                      std::chrono::milliseconds limit) {
  for (const auto& candidate : candidates) {
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) {
      return run(candidate, folder, overwrite, limit);
    }
  }
  auto missing = ProvisionOutcome::of(ProvisionOutcome::Kind::recipeNotFound);
  for (const auto& candidate : candidates) missing.searched.push_back(candidate.string());
  return missing;
}

CertificateProvisioner CertificateProvisioner::installedRecipe() {
  return {[](const std::filesystem::path& folder, bool overwrite) {
    return runCertificateRecipe(recipeCandidates(), folder, overwrite);
  }};
}

}  // namespace zx4

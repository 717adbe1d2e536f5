#include "support/jack_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "platform/jack_client.hpp"
#include "support/private_shm.hpp"
#include "support/process.hpp"

namespace zx4::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kShm = "/dev/shm";

// The test's clients open and close as zx4's do (platform/jack_client.hpp):
// one at a time in the process.
using platform::closeJackClient;
using platform::openJackClient;

std::string uniqueName() {
  static std::atomic<unsigned> next{0};
  return "zx4test-" + std::to_string(getpid()) + "-" + std::to_string(next.fetch_add(1)) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 100000);
}

// An open that has not returned within 10 s counts as no answer: a JACK
// client of the user that died inside the library's lock (a fault another
// test reports) would otherwise hang every later test of the process here.
// The probe left behind closes its client when its open returns.
bool serverAnswers(const std::string& name) {
  auto answered = std::make_shared<std::promise<bool>>();
  auto answer = answered->get_future();
  std::thread([answered, name] {
    jack_client_t* client = openJackClient("zx4-test-probe", name);
    closeJackClient(client);
    answered->set_value(client != nullptr);
  }).detach();
  return answer.wait_for(10s) == std::future_status::ready && answer.get();
}

bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// JACK's files in /dev/shm of the server `name`: its sockets
// ("jack_<name>_<uid>_<n>") and the semaphores of the server and each client
// ("jack_sem.<uid>_<name>_<client>").
std::string socketPrefix(const std::string& name) { return "jack_" + name + "_"; }
std::string semaphorePrefix(const std::string& name) {
  return "jack_sem." + std::to_string(getuid()) + "_" + name + "_";
}

void removeFiles(const std::string& name) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(kShm, error)) {
    const std::string file = entry.path().filename();
    if (file.starts_with(socketPrefix(name)) || file.starts_with(semaphorePrefix(name))) {
      std::filesystem::remove(entry.path(), error);
    }
  }
}

// A jackd still running under `name` (not a child of this process).
pid_t runningServer(const std::string& name) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::ifstream in(entry.path() / "cmdline");
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(in, argument, '\0');) arguments.push_back(argument);
    if (arguments.empty() || !arguments[0].ends_with("jackd")) continue;
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
      if (arguments[i] == "-n" && arguments[i + 1] == name) return std::stoi(entry.path().filename());
    }
  }
  return -1;
}

}  // namespace

std::size_t sineBreaks(const std::vector<double>& samples, double frequency, double rate) {
  const double twiceCos = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
  const auto apart = static_cast<std::size_t>(rate / 1000.0);
  std::size_t breaks = 0;
  std::size_t last = 0;
  for (std::size_t n = 1; n + 1 < samples.size(); ++n) {
    if (std::abs(samples[n + 1] + samples[n - 1] - twiceCos * samples[n]) < 1e-4) continue;
    if (breaks == 0 || n - last > apart) ++breaks;
    last = n;
  }
  return breaks;
}

bool waitForJackServer(const std::string& name, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (serverAnswers(name)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Servers of test processes that are gone, found by the files their names
// carry and by their entries in JACK's registry ("jack-<uid>:<name>:"): one
// still running is stopped; one that holds an entry or ended without its
// orderly stop (its socket or its own semaphore is left) is started and
// stopped again under its name, which frees the entry and its shared
// memory; then the files its name carries go.
void JackServer::tidyAfterGoneProcesses() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::regex pattern("zx4test-([0-9]+)-[0-9]+-[0-9]+");
    const auto gone = [&](const std::string& text, std::set<std::string>& into) {
      for (std::sregex_iterator match(text.begin(), text.end(), pattern), end; match != end; ++match) {
        if (processGone(std::stoi((*match)[1]))) into.insert((*match)[0]);
      }
    };
    const auto shm = std::filesystem::path(kShm);
    std::set<std::string> names;
    std::set<std::string> registered;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(shm, error)) gone(entry.path().filename(), names);
    std::ifstream registry(shm / "jack-shm-registry", std::ios::binary);
    const std::string entries((std::istreambuf_iterator<char>(registry)), std::istreambuf_iterator<char>());
    const std::string owner = "jack-" + std::to_string(getuid()) + ":";
    for (auto at = entries.find(owner); at != std::string::npos; at = entries.find(owner, at + 1)) {
      gone(entries.substr(at + owner.size(), entries.find(':', at + owner.size()) - at - owner.size()), registered);
    }
    names.insert(registered.begin(), registered.end());
    for (const auto& name : names) {
      if (const pid_t orphan = runningServer(name); orphan > 0) {
        ::kill(orphan, SIGTERM);
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!processGone(orphan) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
        if (!processGone(orphan)) ::kill(orphan, SIGKILL);
      }
      if (registered.contains(name) ||
          std::filesystem::exists(shm / (socketPrefix(name) + std::to_string(getuid()) + "_0"), error) ||
          std::filesystem::exists(shm / (semaphorePrefix(name) + "system"), error)) {
        JackServer again(Options{}, name);
      }
      removeFiles(name);
    }
  });
}

JackServer::JackServer(Options options) : options_(options), name_(uniqueName()) {
  enterPrivateShm();
  tidyAfterGoneProcesses();
  ready_ = launch();
}

JackServer::JackServer(Options options, std::string name) : options_(options), name_(std::move(name)) {
  ready_ = launch();
}

JackServer::~JackServer() {
  stop();
  // Its stop can end it by SIGPIPE when a client leaves at the same moment.
  for (int attempt = 0; leftEntry_ && attempt < 3; ++attempt) {
    launch();
    stop();
  }
  removeFiles(name_);
  std::error_code error;
  std::filesystem::remove(logFile_, error);
}

std::string JackServer::log() const {
  std::ifstream in(logFile_);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool JackServer::launch() {
  std::vector<std::string> arguments = {"jackd", options_.realtime ? "--realtime" : "--no-realtime", "-n", name_};
  if (options_.portMax > 0) arguments.insert(arguments.end(), {"-p", std::to_string(options_.portMax)});
  // A client's open and activation wait for the server's answer only this
  // long (500 ms by default), which a busy test machine can take.
  arguments.insert(arguments.end(), {"-t", "4000"});
  arguments.insert(arguments.end(), {"-d", "dummy", "-r", std::to_string(options_.rate), "-p",
                                     std::to_string(options_.period), "-C", std::to_string(options_.capture), "-P",
                                     std::to_string(options_.playback)});
  logFile_ = (std::filesystem::temp_directory_path() / (name_ + ".jackd.log")).string();
  pid_ = startServerChild(arguments, logFile_);
  if (pid_ <= 0) return false;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    if (serverAnswers(name_)) return true;
    if (exitOf(pid_, 20ms)) {
      pid_ = -1;
      leftEntry_ = true;
      return false;
    }
  }
  return false;
}

void JackServer::end(int signalNumber) {
  if (pid_ <= 0) return;
  ::kill(pid_, signalNumber);
  ::kill(pid_, SIGCONT);  // a frozen server takes the signal only once it goes on
  auto status = exitOf(pid_, 20s);
  if (!status) {
    ::kill(pid_, SIGKILL);
    status = exitOf(pid_, 20s);
  }
  leftEntry_ = !status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0;
  pid_ = -1;
  ready_ = false;
}

void JackServer::stop() { end(SIGTERM); }
void JackServer::kill() { end(SIGKILL); }

void JackServer::freeze() {
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void JackServer::resume() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

bool JackServer::restart() {
  stop();
  ready_ = launch();
  return ready_;
}

JackTestClient::JackTestClient(const std::string& serverName) {
  client_ = openJackClient("zx4-test", serverName);
  if (client_ == nullptr) return;
  heard_ = jack_ringbuffer_create(1 << 22);
  sinePort_ = jack_port_register(client_, "sine", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  earPort_ = jack_port_register(client_, "ear", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(client_, &JackTestClient::process, this);
  jack_set_xrun_callback(
      client_,
      [](void* self) {
        return platform::runJackCallback([&] { return static_cast<JackTestClient*>(self)->xruns_.fetch_add(1), 0; });
      },
      this);
  if (jack_activate(client_) != 0) {
    closeJackClient(client_);
    client_ = nullptr;
  }
}

JackTestClient::~JackTestClient() {
  closeJackClient(client_);
  if (heard_ != nullptr) jack_ringbuffer_free(heard_);
}

std::string JackTestClient::findPort(const std::string& pattern) const {
  const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, 0);
  std::string found;
  const std::regex wanted(pattern);
  for (const char** port = ports; ports != nullptr && *port != nullptr && found.empty(); ++port) {
    if (std::regex_match(*port, wanted)) found = *port;
  }
  if (ports != nullptr) jack_free(static_cast<void*>(ports));
  return found;
}

bool JackTestClient::playSine(const std::string& port, double frequency, float amplitude) {
  phaseStep_ = 2.0 * std::numbers::pi * frequency / jack_get_sample_rate(client_);
  amplitude_ = amplitude;
  playing_.store(true);
  return jack_connect(client_, jack_port_name(sinePort_), port.c_str()) == 0;
}

bool JackTestClient::listen(const std::string& port) {
  if (jack_connect(client_, port.c_str(), jack_port_name(earPort_)) != 0) return false;
  hearing_.store(true);
  return true;
}

bool JackTestClient::waitForXruns(std::size_t count, std::chrono::seconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (static_cast<std::size_t>(xruns_.load()) < count) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<float> JackTestClient::heard() {
  std::vector<float> samples(jack_ringbuffer_read_space(heard_) / sizeof(float));
  jack_ringbuffer_read(heard_, reinterpret_cast<char*>(samples.data()), samples.size() * sizeof(float));
  return samples;
}

int JackTestClient::process(jack_nframes_t frames, void* self) {
  platform::runJackCallback([&] {
    auto& client = *static_cast<JackTestClient*>(self);
    auto* out = static_cast<float*>(jack_port_get_buffer(client.sinePort_, frames));
    for (jack_nframes_t i = 0; i < frames; ++i) {
      out[i] = client.playing_.load(std::memory_order_relaxed)
                   ? client.amplitude_ * static_cast<float>(std::sin(client.phase_))
                   : 0.0f;
      client.phase_ = std::fmod(client.phase_ + client.phaseStep_, 2.0 * std::numbers::pi);
    }
    if (client.hearing_.load(std::memory_order_relaxed)) {
      const auto* in = static_cast<const float*>(jack_port_get_buffer(client.earPort_, frames));
      jack_ringbuffer_write(client.heard_, reinterpret_cast<const char*>(in), frames * sizeof(float));
    }
    if (const long late = client.overrun_.exchange(0); late > 0) {
      client.overrunning_.store(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(late));
      client.overrunning_.store(false);
    }
  });
  return 0;
}

}  // namespace zx4::test

#include "support/jack_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <numbers>
#include <regex>
#include <thread>

namespace zx4::test {
namespace {

void quiet(const char*) {}

jack_client_t* openClient(const char* clientName, const std::string& server) {
  jack_set_error_function(quiet);
  jack_set_info_function(quiet);
  jack_status_t status{};
  return jack_client_open(clientName, static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                          server.c_str());
}

std::string uniqueName() {
  static std::atomic<unsigned> next{0};
  return "zx4test-" + std::to_string(getpid()) + "-" + std::to_string(next.fetch_add(1)) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 100000);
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
    if (jack_client_t* client = openClient("zx4-test-probe", name)) {
      jack_client_close(client);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

JackServer::JackServer(Options options) : options_(options), name_(uniqueName()) { ready_ = launch(); }

JackServer::~JackServer() { stop(); }

bool JackServer::launch() {
  const std::vector<std::string> arguments = {
      "jackd", "--no-realtime", "-n", name_, "-d", "dummy", "-r", std::to_string(options_.rate),
      "-p", std::to_string(options_.period), "-C", std::to_string(options_.capture), "-P",
      std::to_string(options_.playback)};
  pid_ = fork();
  if (pid_ == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execvp("jackd", argv.data());
    _exit(127);
  }
  return pid_ > 0 && waitForJackServer(name_);
}

void JackServer::end(int signalNumber) {
  if (pid_ <= 0) return;
  ::kill(pid_, signalNumber);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  ready_ = false;
}

void JackServer::stop() { end(SIGTERM); }
void JackServer::kill() { end(SIGKILL); }

bool JackServer::restart() {
  stop();
  ready_ = launch();
  return ready_;
}

JackTestClient::JackTestClient(const std::string& serverName) {
  client_ = openClient("zx4-test", serverName);
  if (client_ == nullptr) return;
  heard_ = jack_ringbuffer_create(1 << 22);
  sinePort_ = jack_port_register(client_, "sine", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  earPort_ = jack_port_register(client_, "ear", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(client_, &JackTestClient::process, this);
  jack_set_xrun_callback(
      client_, [](void* self) { return static_cast<JackTestClient*>(self)->xruns_.fetch_add(1), 0; }, this);
  if (jack_activate(client_) != 0) {
    jack_client_close(client_);
    client_ = nullptr;
  }
}

JackTestClient::~JackTestClient() {
  if (client_ != nullptr) {
    jack_deactivate(client_);
    jack_client_close(client_);
  }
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

std::vector<float> JackTestClient::heard() {
  std::vector<float> samples(jack_ringbuffer_read_space(heard_) / sizeof(float));
  jack_ringbuffer_read(heard_, reinterpret_cast<char*>(samples.data()), samples.size() * sizeof(float));
  return samples;
}

int JackTestClient::process(jack_nframes_t frames, void* self) {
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
    std::this_thread::sleep_for(std::chrono::milliseconds(late));
  }
  return 0;
}

}  // namespace zx4::test

#pragma once
// What the JACK bench reads of the machine and sums up: CPU time per thread
// name of a process, the busiest threads of a window, the load and the cores
// allowed, and the mean and percentiles of a window's readings.

#include <sched.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace zx4::bench {

// CPU seconds per thread name of a process, from each thread's schedstat
// (nanoseconds on a core; its ticks would round away a writer thread's few
// milliseconds), the threads whose names differ only by a number after a
// dash summed ("TrackDisk-" for every recording's).
inline std::map<std::string, double> threadCpuSeconds(pid_t pid) {
  std::map<std::string, double> byName;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::ifstream schedstat(task.path() / "schedstat");
    std::string name;
    double nanoseconds = 0;
    if (!std::getline(comm, name) || !(schedstat >> nanoseconds)) continue;
    if (const auto dash = name.rfind('-'); dash != std::string::npos &&
        name.find_first_not_of("0123456789", dash + 1) == std::string::npos) {
      name.erase(dash + 1);
    }
    byName[name] += nanoseconds * 1e-9;
  }
  return byName;
}

// The threads that took the most of the window, by name.
inline std::string busiestThreads(const std::map<std::string, double>& before,
                                  const std::map<std::string, double>& after, double window) {
  std::vector<std::pair<double, std::string>> shares;
  for (const auto& [name, seconds] : after) {
    const auto earlier = before.find(name);
    shares.emplace_back((seconds - (earlier == before.end() ? 0.0 : earlier->second)) / window * 100, name);
  }
  std::sort(shares.rbegin(), shares.rend());
  std::string text;
  for (std::size_t i = 0; i < shares.size() && i < 6; ++i) {
    char figure[96];
    std::snprintf(figure, sizeof(figure), "%s%s %.2f %%", i == 0 ? "" : ", ", shares[i].second.c_str(), shares[i].first);
    text += figure;
  }
  return text;
}

// The load averages of the last 1, 5 and 15 minutes.
inline std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The cores this process may run on, as a list.
inline std::string allowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return "?";
  std::string text;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    text += (text.empty() ? "" : ",") + std::to_string(cpu);
  }
  return text;
}

// The value below which `share` of `values` lie.
inline double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

inline double mean(const std::vector<double>& values) {
  double sum = 0;
  for (const double value : values) sum += value;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

}  // namespace zx4::bench

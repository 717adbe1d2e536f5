#pragma once
// What a JACK 2 server's log says about xruns, summed up for the JACK bench.

#include <algorithm>
#include <cstddef>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zx4::bench {

// What the server logged since `from` about xruns: its driver's cycles
// that began late (its timer thread woke late: no client's doing), and per
// client the cycles it had not finished in time or finished only after.
inline std::string serverXrunSummary(const std::string& log, std::size_t from) {
  const std::regex driverLate(R"(Process XRun = ([0-9]+) usec)");
  const std::regex notFinished(R"(client = (\S+) was not finished)");
  const std::regex finishedAfter(R"(client (\S+) finished after current callback)");
  long lateCycles = 0, latest = 0;
  std::vector<std::pair<std::string, long>> unfinished, finishedLate;
  const auto count = [](std::vector<std::pair<std::string, long>>& counts, const std::string& client) {
    auto same = std::find_if(counts.begin(), counts.end(), [&](const auto& seen) { return seen.first == client; });
    if (same == counts.end()) {
      counts.emplace_back(client, 1);
    } else {
      ++same->second;
    }
  };
  std::string other;
  std::istringstream in(log.substr(std::min(from, log.size())));
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (std::regex_search(line, match, driverLate)) {
      ++lateCycles;
      latest = std::max(latest, std::stol(match[1]));
    } else if (std::regex_search(line, match, notFinished)) {
      count(unfinished, match[1]);
    } else if (std::regex_search(line, match, finishedAfter)) {
      count(finishedLate, match[1]);
    } else if (line.find("XRun") != std::string::npos || line.find("xrun") != std::string::npos) {
      other += "    " + line + "\n";
    }
  }
  const auto list = [](const std::vector<std::pair<std::string, long>>& counts) {
    std::string text;
    for (const auto& [client, times] : counts) text += (text.empty() ? "" : ", ") + client + " " + std::to_string(times);
    return text.empty() ? std::string("none") : text;
  };
  return "  server log: driver cycles begun late " + std::to_string(lateCycles) + " (latest by " +
         std::to_string(latest) + " µs); clients not finished in their cycle: " + list(unfinished) +
         "; finished after it: " + list(finishedLate) + "\n" + other;
}

}  // namespace zx4::bench

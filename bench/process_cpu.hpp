#pragma once
// CPU time a process (or one of its threads) has used, as /proc counts it:
// user and system time, in ticks of the kernel's clock.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace zx4::bench {

// utime + stime in seconds, from a stat file: /proc/<pid>/stat or
// /proc/<pid>/task/<tid>/stat. 0 when it cannot be read.
inline double statCpuSeconds(const std::filesystem::path& statFile) {
  std::ifstream stat(statFile);
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto fieldsStart = text.rfind(')');
  if (fieldsStart == std::string::npos) return 0;
  std::istringstream fields(text.substr(fieldsStart + 2));
  std::string field;
  double ticks = 0;
  // utime and stime are the 12th and 13th fields after the name.
  for (int index = 0; index < 13 && fields >> field; ++index) {
    if (index >= 11) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

inline double processCpuSeconds(pid_t pid) { return statCpuSeconds("/proc/" + std::to_string(pid) + "/stat"); }

}  // namespace zx4::bench

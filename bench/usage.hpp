#pragma once
// --help for the benchmarks that read options of their own: each prints its
// usage and ends, instead of starting a run that takes minutes.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace zx4::bench {

// Prints `usage` on standard output and exits 0 when an argument asks for
// help ("--help" or "-h").
inline void answerHelp(int argc, char** argv, const char* usage) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument != "--help" && argument != "-h") continue;
    std::fputs(usage, stdout);
    std::exit(0);
  }
}

}  // namespace zx4::bench

#pragma once
// Answers whose layout is fixed but whose figures vary: the expected text is
// written out in full, with a placeholder where a figure of a given form
// stands. Everything else is compared byte for byte.
//   <I>   an unsigned integer        <SI> a signed integer
//   <S>   a JSON string
//   <F>   a shortest decimal number  <D1> one decimal, <D2> two decimals
//   <N1>  null or one decimal        <L>  a health level word

#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace zx4::test {

inline std::string answerPattern(const std::string& expected) {
  static const std::vector<std::pair<std::string, std::string>> forms{
      {"<I>", "[0-9]+"},
      {"<SI>", "-?[0-9]+"},
      {"<F>", "[0-9]+(\\.[0-9]+)?(e[-+][0-9]{2,})?"},
      {"<D1>", "[0-9]+\\.[0-9]"},
      {"<D2>", "[0-9]+\\.[0-9]{2}"},
      {"<N1>", "(null|[0-9]+\\.[0-9])"},
      {"<S>", "\"([^\"\\\\]|\\\\.)*\""},
      {"<L>", "\"(stopped|green|yellow|orange|red)\""},
  };
  std::string pattern;
  for (std::size_t at = 0; at < expected.size();) {
    bool placed = false;
    for (const auto& [name, form] : forms) {
      if (expected.compare(at, name.size(), name) != 0) continue;
      pattern += form;
      at += name.size();
      placed = true;
      break;
    }
    if (placed) continue;
    const char c = expected[at++];
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// True when `text` is `expected` with each placeholder standing for a figure
// of its form.
inline bool matchesAnswer(const std::string& text, const std::string& expected) {
  return std::regex_match(text, std::regex(answerPattern(expected)));
}

}  // namespace zx4::test

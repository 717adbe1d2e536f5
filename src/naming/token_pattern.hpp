#pragma once
// The brace-token template shared by file-name patterns and location
// conventions. A pattern is cut once into literal texts and token names;
// rendering asks the caller for each token's value and drops the separators
// ("-", "_", ".", " ") that an empty value would leave dangling. The pattern
// knows no token names: a name the caller does not know is written back as
// it was, braces included.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zx4 {

class TokenPattern {
 public:
  // A token's value; none means the caller does not know the name.
  using Substitution = std::function<std::optional<std::string>(const std::string& name)>;

  TokenPattern() : literals_{""} {}
  explicit TokenPattern(std::string_view text);

  // literals().size() == names().size() + 1: literal i stands before name i.
  const std::vector<std::string>& literals() const { return literals_; }
  const std::vector<std::string>& names() const { return names_; }

  // Calls `substitution` once per token, in token order, then assembles.
  std::string render(const Substitution& substitution) const;

  friend bool operator==(const TokenPattern&, const TokenPattern&) = default;

 private:
  std::vector<std::string> literals_;
  std::vector<std::string> names_;
};

}  // namespace zx4

#pragma once
// The location convention: the one pattern that writes a track's couple
// (location code, optional sublocation code) as a single text. That text is
// what {location} renders in file names and what display names start with.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/typed_error.hpp"
#include "naming/token_pattern.hpp"

namespace zx4 {

class LocationConvention {
 public:
  enum class Token { location, sublocation };
  static constexpr Token kTokens[] = {Token::location, Token::sublocation};
  static std::string_view tokenName(Token token);

  // The convention "{location}-{sublocation}".
  static const LocationConvention& defaultConvention();

  // The default convention.
  LocationConvention();
  // Rewrites the legacy tokens {site} and {room}; never fails, never validates.
  explicit LocationConvention(std::string_view pattern);

  // Throws LocationConventionError for an empty pattern or unknown tokens.
  static void validate(std::string_view pattern);

  // The couple as one text; an absent or empty sublocation renders empty.
  std::string contract(std::string_view location,
                       const std::optional<std::string>& sublocation) const;

  const std::string& pattern() const { return pattern_; }
  const TokenPattern& parsed() const { return parsed_; }

  // Equal when the pattern texts are canonically equivalent.
  friend bool operator==(const LocationConvention& a, const LocationConvention& b);

 private:
  std::string pattern_;
  TokenPattern parsed_;
};

// "{site}" → "{location}", then "{room}" → "{sublocation}", on the text.
std::string rewritingLegacyConventionTokens(std::string_view pattern);

enum class LocationConventionErrorCase { patternRefused };

class LocationConventionError : public TypedError<LocationConventionErrorCase> {
 public:
  HTTPStatus httpStatus() const noexcept override { return HTTPStatuses::badRequest; }

  struct Fault {
    enum class Kind { unknownToken, empty };
    Kind kind;
    std::string token;  // with its braces, for unknownToken
    friend bool operator==(const Fault&, const Fault&) = default;
  };

  LocationConventionError(std::string pattern, std::vector<Fault> faults);

  const std::string& pattern() const { return pattern_; }
  const std::vector<Fault>& faults() const { return faults_; }

  friend bool operator==(const LocationConventionError& a, const LocationConventionError& b) {
    return a.pattern_ == b.pattern_ && a.faults_ == b.faults_;
  }

 private:
  std::string pattern_;
  std::vector<Fault> faults_;
};

}  // namespace zx4

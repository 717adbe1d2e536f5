/*
 * Checks a location convention pattern and writes a track's location and sublocation through it.
 * The constructor rewrites the legacy tokens and parses the result once; contract() then fills
 * that parsed form on each call. Construction does no checking, so validate() has to run first on
 * a pattern that may be wrong. It gathers the unknown tokens into one LocationConventionError,
 * whose sentence the helpers at the top put together.
 */
#include "naming/location_convention.hpp"

#include "common/text/unicode_text.hpp"

namespace zx4 {
namespace {

std::string faultText(const LocationConventionError::Fault& fault) {
  using Kind = LocationConventionError::Fault::Kind;
  if (fault.kind == Kind::empty) return "it is empty \u2014 a location has to be written somehow";
  return "'" + fault.token +
         "' is not a token this engine knows, and would end up in every location as it is "
         "written here";
}

std::string knownTokens() {
  std::string text;
  for (const auto token : LocationConvention::kTokens) {
    if (!text.empty()) text += ' ';
    text += "{" + std::string(LocationConvention::tokenName(token)) + "}";
  }
  return text;
}

std::string describe(const std::string& pattern,
                     const std::vector<LocationConventionError::Fault>& faults) {
  std::string text = "Location convention '" + pattern + "' is refused: ";
  for (std::size_t i = 0; i < faults.size(); ++i) {
    if (i > 0) text += ", ";
    text += faultText(faults[i]);
  }
  return text + ". Known tokens: " + knownTokens();
}

bool isKnownToken(const std::string& name) {
  for (const auto token : LocationConvention::kTokens) {
    if (name == LocationConvention::tokenName(token)) return true;
  }
  return false;
}

}  // namespace

std::string_view LocationConvention::tokenName(Token token) {
  return token == Token::location ? "location" : "sublocation";
}

const LocationConvention& LocationConvention::defaultConvention() {
  static const LocationConvention convention;
  return convention;
}

// Neither replacement produces the other's token, so rewriting a pattern a second time changes
// nothing.
std::string rewritingLegacyConventionTokens(std::string_view pattern) {
  const auto sited = UnicodeText::replacingText(pattern, "{site}", "{location}");
  return UnicodeText::replacingText(sited, "{room}", "{sublocation}");
}

LocationConvention::LocationConvention() : LocationConvention("{location}-{sublocation}") {}

// pattern_ is declared before parsed_ in the class, so it is already filled when parsed_ is built
// from it; swapping the two members would break this.
LocationConvention::LocationConvention(std::string_view pattern)
    : pattern_(rewritingLegacyConventionTokens(pattern)), parsed_(pattern_) {}

void LocationConvention::validate(std::string_view pattern) {
  using Fault = LocationConventionError::Fault;
  // The error quotes the pattern as typed, while the names checked come from the rewritten text:
  // "{site}-{floor}" yields the single fault "{floor}".
  const std::string written(pattern);
  if (written.empty()) {
    throw LocationConventionError(written, {{Fault::Kind::empty, ""}});
  }
  std::vector<Fault> faults;
  const TokenPattern parsed(rewritingLegacyConventionTokens(pattern));
  for (const auto& name : parsed.names()) {
    if (!isKnownToken(name)) faults.push_back({Fault::Kind::unknownToken, "{" + name + "}"});
  }
  if (!faults.empty()) throw LocationConventionError(written, std::move(faults));
}

std::string LocationConvention::contract(std::string_view location,
                                         const std::optional<std::string>& sublocation) const {
  return parsed_.render([&](const std::string& name) -> std::optional<std::string> {
    if (name == tokenName(Token::location)) return std::string(location);
    // An absent sublocation answers with empty text, not nullopt, which is kept for names that are
    // not tokens.
    if (name == tokenName(Token::sublocation)) return sublocation.value_or("");
    return std::nullopt;
  });
}

// Both sides hold rewritten text, so "{site}" equals "{location}"; a composed é also equals e plus
// a combining accent.
bool operator==(const LocationConvention& a, const LocationConvention& b) {
  return UnicodeText::canonicallyEqual(a.pattern_, b.pattern_);
}

// The base is built before the members, so describe() reads both arguments before they are moved
// from.
LocationConventionError::LocationConventionError(std::string pattern, std::vector<Fault> faults)
    : TypedError(LocationConventionErrorCase::patternRefused, describe(pattern, faults)),
      pattern_(std::move(pattern)),
      faults_(std::move(faults)) {}

}  // namespace zx4

// File-name pattern validation: every fault is collected and said in one
// sentence, with the tokens the renderer knows.

#include "common/text/unicode_text.hpp"
#include "naming/file_name_pattern_error.hpp"
#include "naming/file_naming.hpp"

namespace zx4 {
namespace {

using Fault = FileNaming::PatternFault;

// Built from kTokens, so a token added there shows up in the message by itself: "{location} {lang}
// {date}" and so on.
std::string knownFileNameTokens() {
  std::string text;
  for (const auto token : FileNaming::kTokens) {
    if (!text.empty()) text += ' ';
    text += "{" + std::string(FileNaming::tokenName(token)) + "}";
  }
  return text;
}

// The message is a C string: a NUL inside it would cut it short.
std::string shownText(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string shownCharacter(const std::string& character) {
  // The character arrives as a one-byte string, so it is compared with a string of length one; a
  // "\0" literal would compare as empty.
  if (character == std::string(1, '\0')) return "a NUL character";
  return "'" + character + "'";
}

// Each text is a clause that continues "is refused: " in describe(), hence the lower case and the
// missing full stop.
std::string faultText(const Fault& fault) {
  switch (fault.kind) {
    case Fault::Kind::empty: return "it is empty";
    case Fault::Kind::noTimestamp:
      return "it carries no timestamp \u2014 add {date} or {datetime}, without which every "
             "recording of a track aims at the same file name";
    case Fault::Kind::unknownToken:
      return "'" + fault.detail +
             "' is not a token this engine knows, and would end up in the file name as it is "
             "written here";
    case Fault::Kind::forbiddenCharacter:
      return "its text holds " + shownCharacter(fault.detail) +
             ", which a file name may not carry: a recording has to stay a single file inside "
             "its recording folder";
    case Fault::Kind::dotSegment:
      return "its text holds the segment '" + fault.detail +
             "', which names a folder, not a file inside the recording folder";
    case Fault::Kind::unsafeName:
      return "it renders '" + shownText(fault.detail) +
             "', which is not a single file name inside the recording folder";
  }
  return {};
}

// For the pattern "take" the result runs "File name pattern 'take' is refused: it carries no
// timestamp", then the rest of that clause and the list of known tokens. Several faults are joined
// with commas.
std::string describe(const std::string& pattern, const std::vector<Fault>& faults) {
  std::string text = "File name pattern '" + shownText(pattern) + "' is refused: ";
  for (std::size_t i = 0; i < faults.size(); ++i) {
    if (i > 0) text += ", ";
    text += faultText(faults[i]);
  }
  return text + ". Known tokens: " + knownFileNameTokens();
}

// The comparison is exact, so "Date" is unknown although "date" is a token.
bool isKnownFileNameToken(const std::string& name) {
  for (const auto token : FileNaming::kTokens) {
    if (name == FileNaming::tokenName(token)) return true;
  }
  return false;
}

// "/", "\" and NUL in the literal text, once each, in order of appearance.
void collectForbiddenCharacters(const TokenPattern& parsed, std::vector<Fault>& faults) {
  // The explicit length keeps the NUL in the set; built from the bare literal, the view would end
  // before it.
  const std::string_view forbidden("/\\\0", 3);
  std::string seen;
  // Only literal text is searched. Token values are not known yet, and substitution() replaces
  // separators in them when a name is rendered.
  for (const auto& literal : parsed.literals()) {
    for (const char c : literal) {
      if (forbidden.find(c) == std::string_view::npos) continue;
      // The pattern "a/b/c\d" therefore gives two faults, one for "/" and one for "\", not three.
      if (seen.find(c) != std::string::npos) continue;
      seen += c;
      faults.push_back({Fault::Kind::forbiddenCharacter, std::string(1, c)});
    }
  }
}

// Segments between path separators that are "." or "..", once each.
void collectDotSegments(std::string_view pattern, std::vector<Fault>& faults) {
  bool seenDot = false;
  bool seenDotDot = false;
  std::size_t start = 0;
  // Start may equal the size, which stands for an empty last segment and is still a valid substr
  // position. For "a/.." the segments are "a" from 0 and ".." from 2; start then becomes 5, past
  // the size of 4, and the loop ends.
  while (start <= pattern.size()) {
    auto end = pattern.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = pattern.size();
    const auto segment = pattern.substr(start, end - start);
    // The whole segment has to match, so "..a" and "a." are accepted.
    if (segment == "." && !seenDot) {
      seenDot = true;
      faults.push_back({Fault::Kind::dotSegment, "."});
    }
    if (segment == ".." && !seenDotDot) {
      seenDotDot = true;
      faults.push_back({Fault::Kind::dotSegment, ".."});
    }
    start = end + 1;
  }
}

}  // namespace

// The base class is initialised before the members, so describe() reads the pattern and the faults
// before they are moved from.
FileNamePatternError::FileNamePatternError(std::string pattern,
                                           std::vector<FileNaming::PatternFault> faults)
    : TypedError(FileNamePatternErrorCase::patternRefused, describe(pattern, faults)),
      pattern_(std::move(pattern)),
      faults_(std::move(faults)) {}

void FileNaming::validate(std::string_view pattern) {
  const std::string written(pattern);
  // Thrown on its own, because an empty pattern would otherwise also be reported as lacking a
  // timestamp.
  if (written.empty()) throw FileNamePatternError(written, {{Fault::Kind::empty, ""}});

  std::vector<Fault> faults;
  // Both spellings are tested because "{datetime}" does not contain "{date}" with its closing
  // brace. A lone "{time}" is not enough, since it repeats from day to day.
  if (!UnicodeText::containsText(pattern, "{date}") &&
      !UnicodeText::containsText(pattern, "{datetime}")) {
    faults.push_back({Fault::Kind::noTimestamp, ""});
  }
  const TokenPattern parsed(pattern);
  for (const auto& name : parsed.names()) {
    if (!isKnownFileNameToken(name)) faults.push_back({Fault::Kind::unknownToken, "{" + name + "}"});
  }
  // Faults keep the order of the checks: "{foo}/.." reports the missing timestamp, the unknown
  // "{foo}", the "/" and finally the "..".
  collectForbiddenCharacters(parsed, faults);
  collectDotSegments(pattern, faults);
  if (!faults.empty()) throw FileNamePatternError(written, std::move(faults));
}

}  // namespace zx4

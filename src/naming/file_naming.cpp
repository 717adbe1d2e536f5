/*
 * Turns a pattern and one track's values into a file name. The path runs from contextFor() through
 * renderAt(), which fills the tokens, adds a missing extension and replaces control characters.
 * generateFilename() takes the current time and refuses a result that is not a single file name,
 * whereas renderedNames() renders many tracks at one instant without that check.
 */
#include "naming/file_naming.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "common/text/unicode_text.hpp"
#include "naming/file_name_pattern_error.hpp"

namespace zx4 {
namespace {

// Characters a file system or a shell would read as something else.
std::string sanitize(std::string_view text) {
  // All of these are ASCII, so replacing byte by byte leaves multi-byte UTF-8 characters whole:
  // "a/b" becomes "a_b" and cannot open a folder.
  constexpr std::string_view kReplaced = "/\\:*?\"<>|";
  std::string result(text);
  for (auto& c : result) {
    if (kReplaced.find(c) != std::string_view::npos) c = '_';
  }
  return result;
}

std::tm localCalendar(SystemTime instant) {
  // Rounds down to the whole second, so a fraction never pushes the name into the next second.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(instant);
  const std::time_t time = std::chrono::system_clock::to_time_t(seconds);
  std::tm calendar{};
  // Fills the caller's own struct; plain localtime shares a static one, which concurrent writer
  // threads would overwrite.
  localtime_r(&time, &calendar);
  return calendar;
}

// Gregorian calendar, local time zone, ASCII digits whatever the locale.
std::string formatDate(const std::tm& calendar) {
  char text[32];
  // tm_year counts from 1900 and tm_mon from 0: 5 March 2024 is stored as 124, 2 and 5 and gives
  // "20240305".
  std::snprintf(text, sizeof text, "%04d%02d%02d", calendar.tm_year + 1900, calendar.tm_mon + 1,
                calendar.tm_mday);
  return text;
}

std::string formatTime(const std::tm& calendar) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%02d", calendar.tm_hour, calendar.tm_min,
                calendar.tm_sec);
  return text;
}

std::optional<FileNaming::Token> tokenNamed(const std::string& name) {
  for (const auto token : FileNaming::kTokens) {
    if (name == FileNaming::tokenName(token)) return token;
  }
  return std::nullopt;
}

// Free text goes through sanitize(), while digits and the format's text are inserted as they are.
// An absent optional value becomes empty text, so "{session}-{date}" without a session gives
// "-20240305".
std::string substitution(FileNaming::Token token, const FileNaming::Context& context,
                         const std::tm& calendar) {
  using Token = FileNaming::Token;
  switch (token) {
    case Token::location: return sanitize(context.location);
    case Token::lang: return sanitize(UnicodeText::upperCased(context.language));
    case Token::date: return formatDate(calendar);
    case Token::time: return formatTime(calendar);
    case Token::datetime: return formatDate(calendar) + "-" + formatTime(calendar);
    case Token::track: {
      if (!context.trackId) return {};
      char text[8];
      // Three digits are a minimum, not a limit: 7 gives "007" and 1234 gives "1234". The largest
      // 16-bit id has five digits, which fits the buffer with its terminator.
      std::snprintf(text, sizeof text, "%03u", static_cast<unsigned>(*context.trackId));
      return text;
    }
    case Token::trackname: return context.trackName ? sanitize(*context.trackName) : "";
    case Token::session: return context.session ? sanitize(*context.session) : "";
    case Token::ext: return std::string(audioFileFormatText(context.format));
  }
  return {};
}

// A control character that a stored pattern, convention or name still holds
// (requests may store none) would forge lines wherever the file name is
// shown, or reorder how it reads: each one becomes "_". A NUL is kept, so
// that the name is refused as not a single file name.
std::string withControlCharactersReplaced(std::string_view name) {
  std::string result;
  result.reserve(name.size());
  std::size_t index = 0;
  while (index < name.size()) {
    const std::size_t length = name[index] == '\0' ? 0 : UnicodeText::controlCharacterLength(name, index);
    if (length == 0) {
      result += name[index++];
      continue;
    }
    // One "_" stands for the whole character: a length of 3 skips three bytes and writes one.
    result += '_';
    index += length;
  }
  return result;
}

bool isSingleFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length of 3 makes the NUL part of the searched set.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

std::string_view FileNaming::tokenName(Token token) {
  switch (token) {
    case Token::location: return "location";
    case Token::lang: return "lang";
    case Token::date: return "date";
    case Token::time: return "time";
    case Token::datetime: return "datetime";
    case Token::track: return "track";
    case Token::trackname: return "trackname";
    case Token::session: return "session";
    case Token::ext: return "ext";
  }
  return {};
}

std::string FileNaming::patternOrDefault(std::string_view stored) {
  return std::string(stored.empty() ? kDefaultPattern : stored);
}

// parsedPattern_ is built from the member pattern_, because the parameter has already been moved
// from. This relies on pattern_ being declared before parsedPattern_.
FileNaming::FileNaming(std::string pattern, LocationConvention convention,
                       std::shared_ptr<const TimeProvider> timeProvider)
    : pattern_(std::move(pattern)),
      parsedPattern_(pattern_),
      locationConvention_(std::move(convention)),
      timeProvider_(std::move(timeProvider)) {}

std::string FileNaming::renderAt(const Context& context, SystemTime instant) const {
  // Worked out once per name, so {date} and {time} cannot fall on different sides of midnight.
  const auto calendar = localCalendar(instant);
  auto name = parsedPattern_.render([&](const std::string& token) -> std::optional<std::string> {
    const auto known = tokenNamed(token);
    // An unknown token gives nullopt, which TokenPattern can tell apart from a known token whose
    // value is empty.
    if (!known) return std::nullopt;
    return substitution(*known, context, calendar);
  });
  // The pattern is tested, not the rendered name: a dot in a track name does not count as an
  // extension. "{date}" renders as "20240305" and then gains "." and the format's text.
  if (!UnicodeText::containsText(pattern_, "{ext}")) {
    name += ".";
    name += audioFileFormatText(context.format);
  }
  // Comes last so that it covers the pattern's literal text as well as the values.
  return withControlCharactersReplaced(name);
}

std::string FileNaming::generateFilename(const Context& context) const {
  auto name = renderAt(context, timeProvider_->correctedNowSync());
  // sanitize() removes separators from the values but not NUL, so this check still matters for a
  // pattern that passed validation.
  if (!isSingleFileName(name)) {
    throw FileNamePatternError(pattern_, {{PatternFault::Kind::unsafeName, name}});
  }
  return name;
}

// No session is set here, so {session} renders as empty text for names built from this context.
FileNaming::Context FileNaming::contextFor(const Track& track, AudioFileFormat format) const {
  return Context{
      .location = locationConvention_.contract(track.location, track.sublocation),
      .language = track.language,
      .trackId = track.id,
      .trackName = track.displayName(locationConvention_),
      .session = std::nullopt,
      .format = format,
  };
}

FileNaming::RenderedNames FileNaming::renderedNames(std::string_view pattern,
                                                    const std::vector<Track>& tracks,
                                                    const LocationConvention& convention,
                                                    AudioFileFormat format,
                                                    const TimeProvider& timeProvider) {
  // Read once for all tracks. With a reading per track, the clock could tick in between and make
  // two clashing names look different.
  const auto instant = timeProvider.correctedNowSync();
  const FileNaming naming(std::string(pattern), convention, std::make_shared<FrozenClock>(instant));
  auto sorted = tracks;
  // Being stable, the sort keeps tracks with equal ids in their input order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Track& a, const Track& b) { return a.id < b.id; });
  RenderedNames rendered;
  rendered.reserve(sorted.size());
  for (auto& track : sorted) {
    // The name is rendered before the track is moved into the result, because contextFor() still
    // reads it.
    auto filename = naming.renderAt(naming.contextFor(track, format), instant);
    rendered.push_back({std::move(track), std::move(filename)});
  }
  return rendered;
}

}  // namespace zx4

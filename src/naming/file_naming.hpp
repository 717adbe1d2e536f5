#pragma once
// Recording file names: a file-name pattern rendered for one track at one
// instant. A FileNaming is an immutable value that recorders copy and use
// from their writer threads; every call reads the time provider once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/time/time_provider.hpp"
#include "naming/location_convention.hpp"
#include "naming/token_pattern.hpp"
#include "settings/audio_file_format.hpp"
#include "tracks/track.hpp"

namespace zx4 {

class FileNaming {
 public:
  static constexpr std::string_view kDefaultPattern = "{location}-{date}-{time}.{ext}";

  enum class Token { location, lang, date, time, datetime, track, trackname, session, ext };
  static constexpr Token kTokens[] = {Token::location,  Token::lang,     Token::date,
                                      Token::time,      Token::datetime, Token::track,
                                      Token::trackname, Token::session,  Token::ext};
  static std::string_view tokenName(Token token);

  // The pattern in force: the stored one, or the default when it is empty.
  static std::string patternOrDefault(std::string_view stored);

  // The values of one file.
  struct Context {
    std::string location;  // the couple already written by the convention
    std::string language;
    std::optional<std::uint16_t> trackId;
    std::optional<std::string> trackName;
    std::optional<std::string> session;
    AudioFileFormat format = AudioFileFormat::wav;
  };

  // One reason a pattern is refused (see FileNamePatternError).
  struct PatternFault {
    enum class Kind {
      unknownToken,  // detail: the token with its braces
      empty,
      noTimestamp,
      forbiddenCharacter,  // detail: "/", "\\" or a NUL character
      dotSegment,          // detail: "." or ".."
      unsafeName,          // detail: the rendered name
    };
    Kind kind;
    std::string detail;
    friend bool operator==(const PatternFault&, const PatternFault&) = default;
  };

  struct RenderedName {
    Track track;
    std::string filename;
  };
  using RenderedNames = std::vector<RenderedName>;

  struct NameCollision {
    struct Party {
      std::uint16_t trackId = 0;
      std::string name;  // the track's display name under the convention
      friend bool operator==(const Party&, const Party&) = default;
    };
    std::string pattern;
    std::string filename;
    Party first;  // the lower id
    Party second;
    friend bool operator==(const NameCollision&, const NameCollision&) = default;
  };

  FileNaming(std::string pattern, LocationConvention convention,
             std::shared_ptr<const TimeProvider> timeProvider);

  // The file name (not a path), every control character but NUL written
  // "_" whatever the pattern, the convention or the names hold. Throws
  // FileNamePatternError when the result would not be a single file name
  // inside the recording folder (empty, "." or "..", or holding "/", "\" or
  // NUL), which only a pattern that skipped validation or a value holding
  // NUL can produce.
  std::string generateFilename(const Context& context) const;

  // The context every caller builds for a track, under this naming's
  // convention.
  Context contextFor(const Track& track, AudioFileFormat format) const;

  // Every track's name at one frozen instant, ascending by id. Does not
  // validate the pattern and never fails: the names are only compared.
  static RenderedNames renderedNames(std::string_view pattern, const std::vector<Track>& tracks,
                                     const LocationConvention& convention, AudioFileFormat format,
                                     const TimeProvider& timeProvider);

  // Throws FileNamePatternError listing every fault of the pattern.
  static void validate(std::string_view pattern);

  // The first pair of tracks sharing a file name; with `involving`, only a
  // pair that holds that track counts.
  static std::optional<NameCollision> firstCollision(std::string_view pattern,
                                                     const RenderedNames& rendered,
                                                     std::optional<std::uint16_t> involving,
                                                     const LocationConvention& convention);

  const std::string& pattern() const { return pattern_; }
  const LocationConvention& locationConvention() const { return locationConvention_; }
  const std::shared_ptr<const TimeProvider>& timeProvider() const { return timeProvider_; }

 private:
  std::string renderAt(const Context& context, SystemTime instant) const;

  std::string pattern_;
  TokenPattern parsedPattern_;
  LocationConvention locationConvention_;
  std::shared_ptr<const TimeProvider> timeProvider_;
};

}  // namespace zx4

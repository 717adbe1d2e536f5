/*
 * Checks the JSON form of the locations file from both sides. Hand-written texts go through
 * parseLocationsFile to show what it accepts, fills in or refuses, and encodeLocationsFile is
 * compared with an exact text. The encoded text is then parsed again and held against the value it
 * came from, so a change to the reader or the writer alone shows up.
 */
#include "naming/locations_file.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace zx4 {
namespace {

// The ids are in upper case because encoded text and UUID text are compared with these strings
// character by character.
const std::string kStudio = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
const std::string kBooth = "6FA459EA-EE8A-3CA4-894E-DB77E160355E";

TEST(LocationsFile, ReadsTolerantlyWhatTheFormatAllows) {
  struct Case {
    std::string text;
    std::string convention;
    std::size_t count;
  };
  // A missing, null or empty convention gives the default pattern. The tokens {room} and {site}
  // are read as {sublocation} and {location}, with their order and the dot kept. A sortOrder of
  // 2.0 counts as an integer, since its fraction is zero.
  const std::vector<Case> cases{
      {R"({})", "{location}-{sublocation}", 0},
      {R"({"version":null,"convention":null,"locations":null})", "{location}-{sublocation}", 0},
      {R"({"convention":""})", "{location}-{sublocation}", 0},
      {R"({"convention":"{room}.{site}","version":7,"extra":true})", "{sublocation}.{location}", 0},
      {R"({"locations":[{"id":")" + kStudio + R"(","name":"Studio","code":"S","sortOrder":1},
                        {"id":")" +
           kBooth + R"(","name":"Booth","code":"B","parentId":null,
                         "sortOrder":2.0}]})",
       "{location}-{sublocation}", 2},
  };
  for (const auto& [text, convention, count] : cases) {
    const auto file = parseLocationsFile(text);
    EXPECT_EQ(file.convention.pattern(), convention) << text;
    EXPECT_EQ(file.locations.size(), count) << text;
    // Studio leaves parentId out and Booth has it as null; both must read as no parent.
    for (const auto& location : file.locations) EXPECT_FALSE(location.parentId) << text;
  }
}

TEST(LocationsFile, RefusesAFileItCannotDecode) {
  // The object is left open so that a case can add its own tail: appending "}]}" closes it without
  // a sortOrder, while a tail starting with a comma adds one more key first.
  const std::string location = R"({"id":")" + kStudio + R"(","name":"S","code":"S")";
  const std::vector<std::string> undecodable{
      "not json",
      "[]",
      R"({"version":"1"})",
      R"({"convention":5})",
      R"({"locations":{}})",
      R"({"locations":[)" + location + "}]}",                     // no sortOrder
      R"({"locations":[)" + location + R"(,"sortOrder":"1"}]})",  // not an integer
      R"({"locations":[)" + location + R"(,"sortOrder":1.5}]})",
      R"({"locations":[{"id":"nope","name":"S","code":"S","sortOrder":1}]})",
      R"({"locations":[)" + location + R"(,"sortOrder":1,"parentId":7}]})",
      R"({"locations":[{"id":")" + kStudio + R"(","code":"S","sortOrder":1}]})",
  };
  for (const auto& text : undecodable) {
    EXPECT_THROW(parseLocationsFile(text), LocationsFileDecodeError) << text;
  }
}

TEST(LocationsFile, WritesSortedKeysAndLeavesOutAbsentParents) {
  LocationsFile file;
  const auto studio = *UUID::parse(kStudio);
  file.locations.push_back({studio, "Studio", "S", std::nullopt, -3});
  file.locations.push_back({*UUID::parse(kBooth), "Booth", "B", studio, 2});
  const auto text = encodeLocationsFile(file);
  // The comparison is on bytes, so the two-space indent and the closing newline are part of the
  // format. The key parentId stands between name and sortOrder for Booth, and is left out for
  // Studio rather than written as null.
  EXPECT_EQ(text,
            "{\n"
            "  \"convention\": \"{location}-{sublocation}\",\n"
            "  \"locations\": [\n"
            "    {\n"
            "      \"code\": \"S\",\n"
            "      \"id\": \"" +
                kStudio +
                "\",\n"
                "      \"name\": \"Studio\",\n"
                "      \"sortOrder\": -3\n"
                "    },\n"
                "    {\n"
                "      \"code\": \"B\",\n"
                "      \"id\": \"" +
                kBooth +
                "\",\n"
                "      \"name\": \"Booth\",\n"
                "      \"parentId\": \"" +
                kStudio +
                "\",\n"
                "      \"sortOrder\": 2\n"
                "    }\n"
                "  ],\n"
                "  \"version\": 1\n"
                "}\n");
  const auto back = parseLocationsFile(text);
  EXPECT_EQ(back.locations, file.locations);
  EXPECT_EQ(back.convention, file.convention);
}

// Names hold whatever an operator typed: quotes, backslashes, control
// characters and non-ASCII text all come back as they went in.
TEST(LocationsFile, NamesWithCharactersJSONEscapesReadBack) {
  LocationsFile file;
  // The lowest 64-bit value has no positive counterpart, so a reader that took the digits first
  // and negated them afterwards would overflow.
  file.locations.push_back({*UUID::parse(kStudio), "Studio \"A\" \\ B", "S\tA", std::nullopt,
                            std::numeric_limits<std::int64_t>::min()});
  file.locations.push_back({*UUID::parse(kBooth), "Kabine\u00e4\x01\n", "/B", std::nullopt, 0});
  EXPECT_EQ(parseLocationsFile(encodeLocationsFile(file)).locations, file.locations);
}

TEST(LocationsFile, ReadsIdsInEitherCase) {
  std::string lower = kStudio;
  // The cast is needed because std::tolower is undefined for negative values other than EOF.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto file = parseLocationsFile(R"({"locations":[{"id":")" + lower +
                                        R"(","name":"S","code":"S","sortOrder":1}]})");
  EXPECT_EQ(file.locations.at(0).id.text(), kStudio);
}

}  // namespace
}  // namespace zx4

/*
 * Checks how view filters are cleaned, what the shipped views contain and what the views file
 * decoder accepts, all on values in memory without a store or a disk. The decoder fills in
 * defaults for absent or null optional members and throws on the rest.
 */
#include "settings/track_view.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "settings/json_read.hpp"

namespace zx4 {
namespace {

TEST(TrackViewFilter, CleaningTrimsDropsEmptiesAndLaterDuplicates) {
  // Trimming comes before the comparison, so " a " and "a" are one entry and the first keeps its
  // place. Capitals count here, unlike in view names: "A" stays beside "a".
  EXPECT_EQ(TrackViewFilter::cleaned({" a ", "a", "", "A", "  ", "b\n"}), (std::vector<std::string>{"a", "A", "b"}));
  EXPECT_TRUE(TrackViewFilter::cleaned({}).empty());
  // A precomposed and a decomposed é are the same entry.
  EXPECT_EQ(TrackViewFilter::cleaned({"\xC3\xA9", "e\xCC\x81", "\xE2\x80\x83x\xC2\xA0"}),
            (std::vector<std::string>{"\xC3\xA9", "x"}));
}

TEST(TrackViewFilter, ACleanedCopyTrimsTheSearchText) {
  const TrackViewFilter filter{{" L "}, {}, {"state:armed", "state:armed"}, "  two words \t"};
  EXPECT_EQ(filter.cleanedCopy(), (TrackViewFilter{{"L"}, {}, {"state:armed"}, "two words"}));
  EXPECT_EQ(TrackViewFilter{}.cleanedCopy(), TrackViewFilter{});
}

TEST(TrackView, ShippedViewsDifferOnlyByTheirIdentifiers) {
  // Each call makes new identifiers, so two lists can be compared for everything else.
  const auto first = TrackView::shipped();
  const auto second = TrackView::shipped();
  ASSERT_EQ(first.size(), 4u);
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_NE(first[i].id, second[i].id);
    EXPECT_EQ(first[i].name, second[i].name);
    EXPECT_EQ(first[i].filter, second[i].filter);
    EXPECT_EQ(first[i].sortOrder, static_cast<std::int64_t>(i));
  }
  EXPECT_EQ(first[1].filter.languages, std::vector<std::string>{"language:ORI"});
  EXPECT_EQ(first[3].filter.states, std::vector<std::string>{"state:recording"});
}

TEST(TrackViewsFileJSON, OnlyAbsenceAndNullAreTolerated) {
  const std::string id = R"("id": "0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a0a")";
  // Wraps the given view objects in a file without a version.
  const auto views = [](const std::string& list) { return nlohmann::json::parse(R"({"views": [)" + list + "]}"); };

  const auto empty = decodeTrackViewsFile(nlohmann::json::parse("{}"));
  EXPECT_EQ(empty.version, 1);
  EXPECT_TRUE(empty.views.empty());

  const auto tolerant = decodeTrackViewsFile(views("{" + id + R"(, "name": "V", "filter": null})"));
  EXPECT_EQ(tolerant.views.at(0).filter, TrackViewFilter{});
  EXPECT_EQ(tolerant.views.at(0).sortOrder, 0);
  const auto partial = decodeTrackViewsFile(views("{" + id + R"(, "name": "V", "filter": {"states": ["state:armed"]}})"));
  EXPECT_EQ(partial.views.at(0).filter, (TrackViewFilter{{}, {}, {"state:armed"}, ""}));

  // In turn: no id, no name, an id that does not parse, then wrong types. An optional member is no
  // exception: a missing sortOrder gives 0, but the string "1" is refused rather than converted.
  for (const std::string& bad :
       std::vector<std::string>{R"({"name": "V"})", "{" + id + "}", R"({"id": "x", "name": "V"})", "{" + id + R"(, "name": 3})",
        "{" + id + R"(, "name": "V", "sortOrder": "1"})", "{" + id + R"(, "name": "V", "filter": {"states": "a"}})"}) {
    EXPECT_THROW(decodeTrackViewsFile(views(bad)), JSONDecodeError) << bad;
  }
}

}  // namespace
}  // namespace zx4

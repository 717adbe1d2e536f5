/*
 * Pins the JSON text of hardware labels and track views, alone and in lists. Single objects are
 * compared with literal text, while the list tests reuse the single-object writer for their
 * expected text and so check the wrapping and the order.
 */
#include <gtest/gtest.h>

#include "api/serializers/hw_label_serializer.hpp"
#include "api/serializers/track_view_serializer.hpp"

namespace zx4 {
namespace {

// The type is left at its default, which the first test expects to be written as "input".
HWLabel inputLabel() {
  HWLabel label;
  label.id = *UUID::parse("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
  label.name = "Kick";
  label.hwIndex = 3;
  label.channelCount = 2;
  return label;
}

TEST(HWLabelSerializer, WritesFiveMembersThenTheOptionalsPresent) {
  EXPECT_EQ(JSONSerializer::serializeHWLabel(inputLabel()),
            R"({"id":"AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA","name":"Kick","hwType":"input","hwIndex":3,)"
            R"("channelCount":2})");
  auto label = inputLabel();
  // An empty name is still written: an optional is left out when unset, not when empty.
  label.hwChannelName = "";
  EXPECT_NE(JSONSerializer::serializeHWLabel(label).find(R"("channelCount":2,"hwChannelName":""})"),
            std::string::npos);
  // Set after the channel name yet expected before it, so the writer fixes the order. The closing
  // brace in the searched text shows that the channel name comes last.
  label.color = "red";
  label.hwDeviceName = "Box \"8\"";
  EXPECT_NE(JSONSerializer::serializeHWLabel(label).find(
                R"("channelCount":2,"color":"red","hwDeviceName":"Box \"8\"","hwChannelName":""})"),
            std::string::npos);
}

TEST(HWLabelSerializer, ListsKeepTheirOrderAndEachLabelItsType) {
  EXPECT_EQ(JSONSerializer::serializeHWLabels({}, {}), R"({"inputs":[],"outputs":[]})");
  auto output = inputLabel();
  output.hwType = HWType::output;
  // An output label is passed in the inputs on purpose. It stays in "inputs" and keeps
  // "hwType":"output", so the list an item lands in follows the argument, not the label's own
  // type.
  EXPECT_EQ(JSONSerializer::serializeHWLabels({output}, {}),
            R"({"inputs":[)" + JSONSerializer::serializeHWLabel(output) + R"(],"outputs":[]})");
  EXPECT_NE(JSONSerializer::serializeHWLabel(output).find(R"("hwType":"output")"), std::string::npos);
}

TEST(TrackViewSerializer, WritesSortOrderBeforeTheFullFilter) {
  TrackView view;
  view.id = *UUID::parse("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");
  // Holds a quote, a backslash, a tab and a newline, each of which must come out as its
  // two-character escape.
  view.name = "A\"\\\t\n";
  view.sortOrder = -2;
  EXPECT_EQ(JSONSerializer::serializeTrackView(view),
            R"({"id":"BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB","name":"A\"\\\t\n","sortOrder":-2,)"
            R"("filter":{"locations":[],"languages":[],"states":[],"search":""}})");
  // In order: locations, languages, states and the search text.
  view.filter = {{"Aud", "Hall"}, {"FR"}, {"armed"}, "kick"};
  EXPECT_NE(JSONSerializer::serializeTrackView(view).find(
                R"("filter":{"locations":["Aud","Hall"],"languages":["FR"],"states":["armed"],"search":"kick"}})"),
            std::string::npos);
}

TEST(TrackViewSerializer, ListIsABareArray) {
  EXPECT_EQ(JSONSerializer::serializeTrackViews({}), "[]");
  TrackView view;
  const auto one = JSONSerializer::serializeTrackView(view);
  // The same view twice gives two items, as the list drops no duplicates and adds no count.
  EXPECT_EQ(JSONSerializer::serializeTrackViews({view, view}), "[" + one + "," + one + "]");
}

}  // namespace
}  // namespace zx4

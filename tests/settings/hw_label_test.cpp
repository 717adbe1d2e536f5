/*
 * Checks how hardware labels are decoded from JSON, encoded back, edited through a list of changes
 * and compared. The JSON cases start from one minimal valid object and alter a single key through
 * labelWith, so a failure points at that key. The change and equality cases build their labels
 * directly. In both, an optional text that is absent must stay distinct from one that is empty.
 */
#include "settings/hw_label.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "settings/json_read.hpp"

namespace zx4 {
namespace {

constexpr char kMinimal[] =
    R"({"id": "0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a0a", "name": "Kick", "hwType": "input", "hwIndex": 3, "channelCount": 1})";

// A discarded value asks for the key to be removed, which leaves null free to be stored as a real
// value: the colour case below sets null rather than erasing.
nlohmann::json labelWith(const char* key, const nlohmann::json& value) {
  auto object = nlohmann::json::parse(kMinimal);
  if (value.is_discarded()) {
    object.erase(key);
  } else {
    object[key] = value;
  }
  return object;
}

TEST(HWLabelJSON, AMinimalLabelIsWrittenBackWithoutOptionalKeys) {
  const HWLabel label = decodeHWLabel(nlohmann::json::parse(kMinimal));
  EXPECT_EQ(label.color, std::nullopt);
  EXPECT_EQ(label.hwDeviceName, std::nullopt);
  EXPECT_EQ(label.hwChannelName, std::nullopt);
  // The id is read in lower case and written in upper case, and the keys come out sorted whatever
  // order they had in the input.
  EXPECT_EQ(encodeHWLabel(label).pretty(),
            "{\n"
            "  \"channelCount\": 1,\n"
            "  \"hwIndex\": 3,\n"
            "  \"hwType\": \"input\",\n"
            "  \"id\": \"0A0A0A0A-0A0A-4A0A-8A0A-0A0A0A0A0A0A\",\n"
            "  \"name\": \"Kick\"\n"
            "}\n");
}

TEST(HWLabelJSON, AFullLabelRoundTrips) {
  // 65535 and 255 are the highest index and channel count accepted; 65536 and 256 are refused in
  // the malformed cases.
  const HWLabel label{UUID::random(), "Out L", HWType::output, 65535, 255, "#fff", "Interface", "Line 1"};
  EXPECT_EQ(decodeHWLabel(nlohmann::json::parse(encodeHWLabel(label).pretty())), label);
}

TEST(HWLabelJSON, MalformedLabelsFail) {
  const auto discarded = nlohmann::json(nlohmann::json::value_t::discarded);
  const std::pair<const char*, nlohmann::json> cases[] = {
      {"hwType", "Input"},   {"channelCount", discarded}, {"hwIndex", 65536}, {"hwIndex", -1},
      {"channelCount", 256}, {"id", "not-a-uuid"},        {"name", discarded}, {"hwIndex", 1.5},
  };
  for (const auto& [key, value] : cases) {
    EXPECT_THROW(decodeHWLabel(labelWith(key, value)), JSONDecodeError) << key << " " << value.dump();
  }
  EXPECT_EQ(decodeHWLabel(labelWith("color", nullptr)).color, std::nullopt);
}

TEST(HWLabelChanges, ApplyInOrderSoTheLaterChangeWins) {
  HWLabel label{UUID::random(), "X", HWType::input, 0, 1, "#000", "Dev", "Ch"};
  // Both names are applied in turn, so B replaces A; a nullopt clears the optional it targets
  // instead of leaving it alone.
  const HWLabel changed = applied(label, {HWLabelChanges::Name{"A"}, HWLabelChanges::Name{"B"},
                                          HWLabelChanges::HWIndex{7}, HWLabelChanges::ChannelCount{2},
                                          HWLabelChanges::Color{std::nullopt}, HWLabelChanges::HWDeviceName{"New"},
                                          HWLabelChanges::HWChannelName{std::nullopt}});
  EXPECT_EQ(changed, (HWLabel{label.id, "B", HWType::input, 7, 2, std::nullopt, "New", std::nullopt}));
  EXPECT_EQ(HWLabelChange(HWLabelChanges::Color{"#1"}), HWLabelChange(HWLabelChanges::Color{"#1"}));
  EXPECT_NE(HWLabelChange(HWLabelChanges::Color{std::nullopt}), HWLabelChange(HWLabelChanges::Color{""}));
}

TEST(HWLabelEquality, AnAbsentColourDiffersFromAnEmptyOne) {
  HWLabel a{UUID::random(), "A", HWType::input, 0, 1, std::nullopt, std::nullopt, std::nullopt};
  HWLabel b = a;
  b.color = "";
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zx4

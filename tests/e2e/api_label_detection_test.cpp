// Label detection through the zx4 binary on the built-in simulated
// interface (16 inputs, 16 outputs): replace, merge, the mode words, the
// refusal while no engine runs, and the numbering of a channel name that an
// operator already gave to another label.

#include <gtest/gtest.h>

#include <string>

#include "e2e/api_labels_support.hpp"

namespace zx4 {
namespace {

using nlohmann::json;

// Both sides are compared with this one count. The merge answers further down spell the same 16
// out in their expected text, so a change here has to be made there too.
constexpr std::size_t kSimulatedChannels = 16;

TEST_F(APILabelsTest, DetectionWhileNoEngineRunsIsRefusedAndChangesNothing) {
  test::APIServer::Options stopped;
  stopped.runEngine = false;
  startWithLevels(stopped);
  // Declaring the loop variable as std::string converts each literal, which is what lets the
  // target be joined with +.
  for (const std::string mode : {"replace", "merge"}) {
    expectAnswers({{"POST", "/api/hw-labels/detect?mode=" + mode, "", 409,
                    R"({"error":"Engine not configured - start the engine first to detect I/O"})"}},
                  "");
  }
  EXPECT_EQ(server_.request("GET", "/api/hw-labels").body, R"({"inputs":[],"outputs":[]})");
  expectOnlyMarkerPushed();
}

TEST_F(APILabelsTest, ReplaceLabelsEveryChannelAndAMergeAfterItCreatesNothing) {
  startWithLevels();
  const auto replaced = server_.request("POST", "/api/hw-labels/detect?mode=replace");
  ASSERT_EQ(replaced.status, 201) << replaced.body;
  const json answer = json::parse(replaced.body);
  EXPECT_EQ(answer["status"], "detected");
  EXPECT_EQ(answer["mode"], "replace");
  // The sizes are asserted, not just expected, because the loop below indexes both arrays, and
  // reading a const json array past its end is undefined.
  ASSERT_EQ(answer["created"]["inputs"].size(), kSimulatedChannels);
  ASSERT_EQ(answer["created"]["outputs"].size(), kSimulatedChannels);
  // The inner parentheses keep the commas of the braced list from splitting the macro's arguments.
  EXPECT_EQ(answer["total"], (json{{"inputs", kSimulatedChannels}, {"outputs", kSimulatedChannels}}));
  for (std::size_t index = 0; index < kSimulatedChannels; ++index) {
    EXPECT_EQ(answer["created"]["inputs"][index]["hwIndex"], index);
    EXPECT_EQ(answer["created"]["outputs"][index]["hwType"], "output");
  }
  expectListPushed("replace");
  EXPECT_EQ(labelLists()["inputs"], answer["created"]["inputs"]);

  // No query, and any other mode word, merges.
  for (const std::string target : {"/api/hw-labels/detect", "/api/hw-labels/detect?mode=Replace"}) {
    // Each channel has its label by now, so a merge creates none while the totals stay at 16.
    // "Replace" with a capital is not the mode word: taken as a replace, it would list 16 created
    // labels a side.
    expectAnswers({{"POST", target, "", 201,
                    R"({"status":"detected","mode":"merge","created":{"inputs":[],"outputs":[]},)"
                    R"("total":{"inputs":16,"outputs":16}})"}},
                  "");
    // A merge that created nothing still pushes the lists.
    expectListPushed(target);
  }
}

// Input 0 loses its label and output 0 takes over that label's name. The merge then finds input 0
// bare, and since a name may stand only once across both sides, the new label gets the name with "
// 2" added.
TEST_F(APILabelsTest, AMergeNumbersAGeneratedNameThatAnotherLabelHas) {
  startWithLevels();
  ASSERT_EQ(server_.request("POST", "/api/hw-labels/detect?mode=replace").status, 201);
  expectListPushed("replace");
  const json lists = labelLists();
  const std::string name = lists["inputs"][0]["name"];
  const std::string firstInput = lists["inputs"][0]["id"];
  const std::string firstOutput = lists["outputs"][0]["id"];
  // The delete has to come before the rename: while the input label still has the name, giving it
  // to the output would be refused as a clash.
  ASSERT_EQ(server_.request("DELETE", "/api/hw-labels/" + firstInput).status, 200);
  expectListPushed("delete");
  ASSERT_EQ(server_.request("PATCH", "/api/hw-labels/" + firstOutput, json{{"name", name}}.dump()).status, 200);
  expectListPushed("rename");

  const auto merged = server_.request("POST", "/api/hw-labels/detect?mode=merge");
  ASSERT_EQ(merged.status, 201) << merged.body;
  const json answer = json::parse(merged.body);
  ASSERT_EQ(answer["created"]["inputs"].size(), 1u);
  EXPECT_EQ(answer["created"]["inputs"][0]["name"], name + " 2");
  EXPECT_EQ(answer["created"]["inputs"][0]["hwIndex"], 0);
  // Output 0 has another name but is still labelled, so the merge adds nothing there. On the input
  // side 15 labels were left, and the one created makes 16 again.
  EXPECT_EQ(answer["created"]["outputs"], json::array());
  EXPECT_EQ(answer["total"], (json{{"inputs", kSimulatedChannels}, {"outputs", kSimulatedChannels}}));
  expectListPushed("merge");
}

// Tracks name their input by label, so a label moved to another channel
// keeps its tracks (the engine-level label tests show the track then hears
// the new channel).
TEST_F(APILabelsTest, TracksMappedOneToOneKeepTheirLabelWhenItMoves) {
  startWithLevels();
  ASSERT_EQ(server_.request("POST", "/api/hw-labels/detect?mode=replace").status, 201);
  expectListPushed("replace");
  for (int track = 0; track < 2; ++track) ASSERT_EQ(server_.request("POST", "/api/tracks/create").status, 201);
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/one-to-one").status, 200);
  const json inputs = labelLists()["inputs"];
  const std::string second = inputs[1]["id"];
  EXPECT_EQ(json::parse(server_.request("GET", "/api/tracks/2").body)["hwInputLabelId"], second);

  // Index 40 lies beyond the 16 simulated inputs and is still accepted: a label's index is not
  // held to the channels of the running interface.
  const auto moved = server_.request("PATCH", "/api/hw-labels/" + second, R"({"hwIndex":40})");
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(json::parse(moved.body)["hwIndex"], 40);
  expectListPushed("move");
  // The lists are sorted by index, so the label moved from 1 to 40 now stands behind the one at
  // 15.
  EXPECT_EQ(labelLists()["inputs"].back()["id"], second);
  EXPECT_EQ(json::parse(server_.request("GET", "/api/tracks/2").body)["hwInputLabelId"], second);
}

}  // namespace
}  // namespace zx4

// The label routes of the zx4 binary that list, read, create, change and
// delete labels, and the file's reload and path. Each change reaches a
// "/ws/levels" client as both label lists before the answer; a refusal
// answers the status its error states and changes and pushes nothing.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/api_labels_support.hpp"

namespace zx4 {
namespace {

using nlohmann::json;

// A patch body of exactly `size` bytes that renames the label to `name`.
std::string paddedPatch(const std::string& name, std::size_t size) {
  // The "pad" key is no label key and is ignored, so only the name takes effect. `size` must be at
  // least the length of head and tail together, or the unsigned subtraction wraps and the string
  // constructor throws. For "Kick In" the head is 25 bytes and the tail 2, so 10,240 bytes take
  // 10,213 fill characters.
  const std::string head = R"({"name":")" + name + R"(","pad":")";
  const std::string tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST_F(APILabelsTest, ALabelIsCreatedChangedAndDeletedWithTheListsPushedBeforeEachAnswer) {
  startWithLevels();
  EXPECT_EQ(server_.request("GET", "/api/hw-labels").body, R"({"inputs":[],"outputs":[]})");

  const auto created = server_.request("POST", "/api/hw-labels", R"({"name":"Kick","hwType":"input","hwIndex":3})");
  EXPECT_EQ(created.status, 201);
  EXPECT_EQ(created.header("Content-Type"), "application/json");
  const std::string id = json::parse(created.body)["id"];
  // The closing brace is left off and added at the comparison. The request names no channel count,
  // so the answer shows the default of 1.
  const std::string kick = R"({"id":"{ID}","name":"Kick","hwType":"input","hwIndex":3,"channelCount":1)";
  EXPECT_EQ(created.body, withId(kick + "}", id));
  expectListPushed("create");

  // This text stops right before the channel count, so that each step can append its own count and
  // whichever optional keys are set by then. Answers are compared as text, so the order of the
  // keys counts too.
  const std::string named = R"({"id":"{ID}","name":"Kick In","hwType":"input","hwIndex":3,"channelCount":)";
  // The steps build on each other. A key missing from a patch keeps its value, so "{}" answers the
  // label unchanged. A null clears the color and both hardware names, which then vanish from the
  // answer, while the channel count of 2 stays. The delete comes last because a patch after it
  // would find no label.
  const std::vector<RouteCase> steps = {
      // Keys apply in their fixed order; an empty text is a value, not a clear.
      {"PATCH", "/api/hw-labels/{ID}", R"({"hwChannelName":"","name":"Kick In"})", 200,
       named + R"(1,"hwChannelName":""})"},
      {"PATCH", "/api/hw-labels/{ID}", "{}", 200, named + R"(1,"hwChannelName":""})"},
      {"PATCH", "/api/hw-labels/{ID}", R"({"color":"#f\"0","hwDeviceName":"Desk\\1","channelCount":2,"name":"Kick In"})",
       200, named + R"(2,"color":"#f\"0","hwDeviceName":"Desk\\1","hwChannelName":""})"},
      {"PATCH", "/api/hw-labels/{ID}", R"({"color":null,"hwChannelName":null,"hwDeviceName":null})", 200,
       named + "2}"},
      // The cap is 10,240 bytes, and a body of exactly that is read.
      {"PATCH", "/api/hw-labels/{ID}", paddedPatch("Kick In", 10'240), 200, named + "2}"},
      {"DELETE", "/api/hw-labels/{ID}", "", 200, R"({"status":"deleted","id":"{ID}"})"},
  };
  // Steps run one by one, not as a single list, so that the push of each can be checked before the
  // next one changes the lists again.
  for (const auto& step : steps) {
    expectAnswers({step}, id);
    // The body is cut to 80 characters because the padded patch would put 10 KB into a failure
    // message.
    expectListPushed(step.method + " " + step.body.substr(0, 80));
  }
  EXPECT_EQ(server_.request("GET", "/api/hw-labels/" + id).body, R"({"error":"HW label not found"})");
  EXPECT_EQ(server_.request("GET", "/api/hw-labels").body, R"({"inputs":[],"outputs":[]})");
}

// Snare at index 7 is created before Kick at 2, so an answer in order of creation would fail. On
// creation a null channel count is read like a missing one and becomes 1.
TEST_F(APILabelsTest, ListsAreSortedByIndexAndASideMayShareTheOtherSidesIndex) {
  startWithLevels();
  const std::string snare = createLabel(R"({"name":"Snare","hwType":"input","hwIndex":7})");
  const std::string kick = createLabel(R"({"name":"Kick","hwType":"input","hwIndex":2,"channelCount":null})");
  const std::string main = createLabel(R"({"name":"Main","hwType":"output","hwIndex":2,"channelCount":2})");
  EXPECT_EQ(server_.request("GET", "/api/hw-labels").body,
            R"({"inputs":[{"id":")" + kick + R"(","name":"Kick","hwType":"input","hwIndex":2,"channelCount":1},)"
            R"({"id":")" + snare + R"(","name":"Snare","hwType":"input","hwIndex":7,"channelCount":1}],)"
            R"("outputs":[{"id":")" + main + R"(","name":"Main","hwType":"output","hwIndex":2,"channelCount":2}]})");
  std::string lowerCase = kick;
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold.
  for (char& c : lowerCase) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Ids are matched whatever the case of their letters.
  EXPECT_EQ(server_.request("GET", "/api/hw-labels/" + lowerCase).status, 200);
}

TEST_F(APILabelsTest, RefusalsAnswerTheirOwnStatusAndChangeNothing) {
  startWithLevels();
  // Kick is the label the "{ID}" patches aim at. Snare gives them a name and an input index to
  // clash with.
  const std::string kick = createLabel(R"({"name":"Kick","hwType":"input","hwIndex":0})");
  createLabel(R"({"name":"Snare","hwType":"input","hwIndex":1})");
  createLabel(R"({"name":"Main","hwType":"output","hwIndex":0})");
  const json before = labelLists();

  const std::string invalidId = R"({"error":"Invalid HW label ID"})";
  const std::string notFound = R"({"error":"HW label not found"})";
  const std::string invalidBody = R"({"error":"Invalid request body"})";
  // The id is sent in one form, and the delete refusal is expected to name it in the form of
  // kUnknownIdText.
  const std::string unknown = "/api/hw-labels/" + kUnknownId;
  // Names must be unique across both sides, so an output named Kick is refused, while an index is
  // taken only within its own side. The last channel a label covers must be below 512: index 511
  // with two channels would reach 512 and is refused. The two padded patches are one byte over the
  // cap, sent once with test::kChunked and once without.
  const std::vector<RouteCase> refusals = {
      {"GET", "/api/hw-labels/not-a-uuid", "", 400, invalidId},
      {"PATCH", "/api/hw-labels/not-a-uuid", "{}", 400, invalidId},
      {"DELETE", "/api/hw-labels/not-a-uuid", "", 400, invalidId},
      {"GET", unknown, "", 404, notFound},
      // A missing label is answered before its body is read.
      {"PATCH", unknown, "not json", 404, notFound},
      {"DELETE", unknown, "", 404, R"({"error":"HW label not found: )" + kUnknownIdText + R"("})"},
      {"POST", "/api/hw-labels", R"({"name":"Tom","hwType":"Input","hwIndex":4})", 400,
       R"({"error":"Invalid hwType, must be 'input' or 'output'"})"},
      {"POST", "/api/hw-labels", R"([{"name":"Tom","hwType":"input","hwIndex":4}])", 400, invalidBody},
      {"POST", "/api/hw-labels", "", 400, invalidBody},
      {"POST", "/api/hw-labels", R"({"name":"Tom","hwType":"input","hwIndex":70000})", 400, invalidBody},
      {"POST", "/api/hw-labels", R"({"name":"Tom","hwType":"input","hwIndex":-1})", 400, invalidBody},
      {"POST", "/api/hw-labels", R"({"name":"Tom","hwType":"input","hwIndex":4,"channelCount":256})", 400, invalidBody},
      {"POST", "/api/hw-labels", R"({"name":null,"hwType":"input","hwIndex":4})", 400, invalidBody},
      // Labels name channels the render core has, at least one of them.
      {"POST", "/api/hw-labels", R"({"name":"Tom","hwType":"input","hwIndex":512})", 400, invalidBody},
      {"POST", "/api/hw-labels", R"({"name":"Tom","hwType":"output","hwIndex":511,"channelCount":2})", 400,
       invalidBody},
      {"POST", "/api/hw-labels", R"({"name":"Tom","hwType":"input","hwIndex":4,"channelCount":0})", 400, invalidBody},
      {"POST", "/api/hw-labels", R"({"name":"Kick","hwType":"output","hwIndex":5})", 409,
       R"({"error":"HW label name already exists: Kick"})"},
      {"POST", "/api/hw-labels", R"({"name":"Tom","hwType":"input","hwIndex":1})", 409,
       R"({"error":"HW input index 1 already has a label"})"},
      {"PATCH", "/api/hw-labels/{ID}", R"({"name":"Snare"})", 409, R"({"error":"HW label name already exists: Snare"})"},
      {"PATCH", "/api/hw-labels/{ID}", R"({"hwIndex":1})", 409, R"({"error":"HW input index 1 already has a label"})"},
      {"PATCH", "/api/hw-labels/{ID}", R"({"name":null})", 400, invalidBody},
      {"PATCH", "/api/hw-labels/{ID}", R"({"color":3})", 400, invalidBody},
      {"PATCH", "/api/hw-labels/{ID}", R"({"hwIndex":600})", 400, invalidBody},
      {"PATCH", "/api/hw-labels/{ID}", R"({"channelCount":0})", 400, invalidBody},
      {"PATCH", "/api/hw-labels/{ID}", paddedPatch("Tom", 10'241), 400, invalidBody, test::kChunked},
      {"PATCH", "/api/hw-labels/{ID}", paddedPatch("Tom", 10'241), 400, invalidBody},
  };
  expectAnswers(refusals, kick);
  // The lists are compared before the marker check, which comes last so that it covers all that
  // was pushed during the refusals.
  EXPECT_EQ(labelLists(), before);
  expectOnlyMarkerPushed();
}

// The clash checks have to leave out the label being changed. Otherwise a client that sends back a
// label's present name and index would be answered 409.
TEST_F(APILabelsTest, RenamingALabelToItsOwnNameIsNoClash) {
  startWithLevels();
  const std::string kick = createLabel(R"({"name":"Kick","hwType":"input","hwIndex":0})");
  expectAnswers({{"PATCH", "/api/hw-labels/{ID}", R"({"name":"Kick","hwIndex":0})", 200,
                  R"({"id":"{ID}","name":"Kick","hwType":"input","hwIndex":0,"channelCount":1})"}},
                kick);
  // The push goes out although no value of the label changed.
  expectListPushed("rename to itself");
}

TEST_F(APILabelsTest, StorageNamesTheFileAndAReloadWithoutOneWritesIt) {
  startWithLevels();
  // The path is put into the expected JSON as it is, so the comparison relies on a home directory
  // without characters that JSON escapes.
  const std::filesystem::path file = server_.home() / ".zx4" / "hw-labels.json";
  createLabel(R"({"name":"Kick","hwType":"input","hwIndex":0})");
  expectAnswers({{"GET", "/api/hw-labels/storage", "", 200,
                  R"({"path":")" + file.string() + R"(","inputCount":1,"outputCount":0})"}},
                "");

  // The server still holds Kick in memory here. The counts of 0 after the reload show that it
  // drops those labels and does not write them back to the missing file.
  std::filesystem::remove(file);
  expectAnswers({{"POST", "/api/hw-labels/reload", "", 200, R"({"status":"reloaded","inputCount":0,"outputCount":0})"}},
                "");
  expectListPushed("reload");
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(server_.request("GET", "/api/hw-labels").body, R"({"inputs":[],"outputs":[]})");
}

}  // namespace
}  // namespace zx4

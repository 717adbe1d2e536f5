#pragma once
// What the hardware label route suites share: a server with a levels
// client, the label lists as the API answers them, the check that a change
// pushed those lists before its answer, and the check that a refusal
// pushed nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/api_server.hpp"

namespace zx4 {

// A well-formed id that no label has.
inline const std::string kUnknownLabelId = "0f0f0f0f-0f0f-4f0f-8f0f-0f0f0f0f0f0f";
inline const std::string kUnknownLabelIdText = "0F0F0F0F-0F0F-4F0F-8F0F-0F0F0F0F0F0F";

// One request of a table and the answer expected; "{ID}" in the target,
// the body and the answer stands for the id of the label the test works on.
struct LabelRouteCase {
  std::string method;
  std::string target;
  std::string body;
  int status;
  std::string answer;
};

inline std::string withLabelId(std::string text, const std::string& id) {
  for (auto at = text.find("{ID}"); at != std::string::npos; at = text.find("{ID}", at + id.size())) {
    text.replace(at, 4, id);
  }
  return text;
}

class ApiLabelsTest : public test::ApiServerTest {
 protected:
  void startWithLevels(const test::ApiServer::Options& options = {}) {
    ASSERT_TRUE(server_.start(options));
    ASSERT_TRUE(levels_.open());
  }

  nlohmann::json labelLists() { return nlohmann::json::parse(server_.request("GET", "/api/hw-labels").body); }

  // Creates a label and waits for the lists it pushes; answers its id.
  std::string createLabel(const std::string& body) {
    const auto answer = server_.request("POST", "/api/hw-labels", body);
    EXPECT_EQ(answer.status, 201) << body << " " << answer.body;
    levels_.waitForState(isLabelLists);
    return nlohmann::json::parse(answer.body)["id"];
  }

  // The next label lists pushed are the ones the API answers now.
  void expectListsPushed(const std::string& what) {
    const auto pushed = levels_.waitForState(isLabelLists);
    ASSERT_TRUE(pushed) << what;
    EXPECT_EQ(*pushed, (nlohmann::json{{"type", "state"}, {"hwLabels", labelLists()}})) << what;
  }

  // Answers each case byte for byte, with the one header of the family.
  void expectAnswers(const std::vector<LabelRouteCase>& cases, const std::string& id) {
    for (const auto& c : cases) {
      const std::string target = withLabelId(c.target, id);
      const auto answer = server_.request(c.method, target, withLabelId(c.body, id));
      const std::string shown = c.method + " " + target + " " + c.body.substr(0, 80);
      EXPECT_EQ(answer.status, c.status) << shown;
      EXPECT_EQ(answer.header("Content-Type"), "application/json") << shown;
      EXPECT_EQ(answer.body, withLabelId(c.answer, id)) << shown;
    }
  }

  // Creating a label always pushes: once its lists arrive, everything
  // pushed before them has arrived too. Fails when other lists came first.
  void expectOnlyMarkerPushed() {
    const auto answer =
        server_.request("POST", "/api/hw-labels", R"({"name":"Marker","hwType":"output","hwIndex":500})");
    ASSERT_EQ(answer.status, 201) << answer.body;
    int lists = 0;
    const auto marker = levels_.waitForState([&](const nlohmann::json& message) {
      if (!isLabelLists(message)) return false;
      ++lists;
      return message.dump().find("\"Marker\"") != std::string::npos;
    });
    ASSERT_TRUE(marker);
    EXPECT_EQ(lists, 1);
  }

  static bool isLabelLists(const nlohmann::json& message) { return message.contains("hwLabels"); }

  test::LevelsClient levels_;
};

}  // namespace zx4

#pragma once
// What the hardware label route suites share: a server with a levels
// client, the label lists as the API answers them, the check that a change
// pushed those lists before its answer, and the check that a refusal
// pushed nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/api_server.hpp"
#include "support/route_cases.hpp"

namespace zx4 {

using test::kUnknownId;
using test::kUnknownIdText;
using test::RouteCase;
using test::withId;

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

  void expectAnswers(const std::vector<RouteCase>& cases, const std::string& id) {
    test::expectAnswers(server_, cases, id);
  }

  // Creating a label always pushes: once its lists arrive, everything
  // pushed before them has arrived too. Fails when other lists came first.
  void expectOnlyMarkerPushed() {
    const auto answer =
        server_.request("POST", "/api/hw-labels", R"({"name":"Marker","hwType":"output","hwIndex":500})");
    ASSERT_EQ(answer.status, 201) << answer.body;
    test::expectOnlyMarkerPushed(levels_, isLabelLists, test::stateContaining("\"Marker\""));
  }

  static bool isLabelLists(const nlohmann::json& message) { return message.contains("hwLabels"); }

  test::LevelsClient levels_;
};

}  // namespace zx4

#pragma once
// What the route suites of a family whose changes push one list of the state
// share (buses, hardware labels): a server with a levels client, the list as
// the API answers it, the check that a change pushed that list before its
// answer, and the check that a refusal pushed nothing.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/api_server.hpp"
#include "support/route_cases.hpp"

namespace zx4 {

using test::kUnknownId;
using test::kUnknownIdText;
using test::RouteCase;
using test::withId;

// Where a family answers its list, the key it is pushed under in a state
// message, and a body that creates an item named "Marker".
struct PushedList {
  std::string_view route;
  std::string_view stateKey;
  std::string_view markerBody;
};

template <const PushedList& kList>
class APIPushedListTest : public test::APIServerTest {
 protected:
  void startWithLevels(const test::APIServer::Options& options = {}) {
    ASSERT_TRUE(server_.start(options));
    ASSERT_TRUE(levels_.open());
  }

  nlohmann::json answeredList() {
    return nlohmann::json::parse(server_.request("GET", std::string(kList.route)).body);
  }

  // Creates an item and waits for the list it pushes; answers its id.
  std::string create(const std::string& body) {
    const auto answer = server_.request("POST", std::string(kList.route), body);
    EXPECT_EQ(answer.status, 201) << body << " " << answer.body;
    levels_.waitForState(isList);
    return nlohmann::json::parse(answer.body)["id"];
  }

  // The next list pushed is the one the API answers now.
  void expectListPushed(const std::string& what) {
    const auto pushed = levels_.waitForState(isList);
    ASSERT_TRUE(pushed) << what;
    EXPECT_EQ(*pushed, (nlohmann::json{{"type", "state"}, {kList.stateKey, answeredList()}})) << what;
  }

  void expectAnswers(const std::vector<RouteCase>& cases, const std::string& id) {
    test::expectAnswers(server_, cases, id);
  }

  // Creating an item always pushes: once its list arrives, everything pushed
  // before it has arrived too. Fails when any other list came first.
  void expectOnlyMarkerPushed() {
    const auto answer = server_.request("POST", std::string(kList.route), std::string(kList.markerBody));
    ASSERT_EQ(answer.status, 201) << answer.body;
    test::expectOnlyMarkerPushed(levels_, isList, test::stateContaining("\"Marker\""));
  }

  static bool isList(const nlohmann::json& message) { return message.contains(kList.stateKey); }

  test::LevelsClient levels_;
};

}  // namespace zx4

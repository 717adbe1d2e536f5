#pragma once
// What the bus route suites share: a server with a levels client, the bus
// list as the API answers it, the check that a change pushed that list
// before its answer, and the check that a refusal pushed nothing.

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

class ApiBusesTest : public test::ApiServerTest {
 protected:
  void startWithLevels() {
    ASSERT_TRUE(server_.start());
    ASSERT_TRUE(levels_.open());
  }

  nlohmann::json busList() { return nlohmann::json::parse(server_.request("GET", "/api/buses").body); }

  // The id of the first bus named `name`.
  std::string busId(const std::string& name) {
    const nlohmann::json list = busList();
    for (const auto& bus : list["buses"]) {
      if (bus["name"] == name) return bus["id"];
    }
    ADD_FAILURE() << "no bus " << name;
    return {};
  }

  std::string createBus(const std::string& name) {
    const auto answer = server_.request("POST", "/api/buses", R"({"name":")" + name + R"("})");
    EXPECT_EQ(answer.status, 201) << answer.body;
    levels_.waitForState(isBusList);
    return nlohmann::json::parse(answer.body)["id"];
  }

  // The next bus list pushed is the one the API answers now.
  void expectListPushed(const std::string& what) {
    const auto pushed = levels_.waitForState(isBusList);
    ASSERT_TRUE(pushed) << what;
    EXPECT_EQ(*pushed, (nlohmann::json{{"type", "state"}, {"buses", busList()}})) << what;
  }

  void expectAnswers(const std::vector<RouteCase>& cases, const std::string& id) {
    test::expectAnswers(server_, cases, id);
  }

  // Creating a bus always pushes: once its list arrives, everything pushed
  // before it has arrived too. Fails when any other bus list came first.
  void expectOnlyMarkerPushed() {
    const auto answer = server_.request("POST", "/api/buses", R"({"name":"Marker"})");
    ASSERT_EQ(answer.status, 201);
    test::expectOnlyMarkerPushed(levels_, isBusList, test::stateContaining("\"Marker\""));
  }

  static bool isBusList(const nlohmann::json& message) { return message.contains("buses"); }

  test::LevelsClient levels_;
};

}  // namespace zx4

#pragma once
// What the bus route suites share: a server with a levels client, the bus
// list as the API answers it, the check that a change pushed that list
// before its answer, and the check that a refusal pushed nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/api_server.hpp"

namespace zx4 {

// A well-formed id that no bus, send or consumer has.
inline const std::string kUnknownId = "0f0f0f0f-0f0f-4f0f-8f0f-0f0f0f0f0f0f";
inline const std::string kUnknownIdText = "0F0F0F0F-0F0F-4F0F-8F0F-0F0F0F0F0F0F";

// One request of a table and the answer expected, "{ID}" in the target and
// the body standing for the id the test works on.
struct BusRouteCase {
  std::string method;
  std::string target;
  std::string body;
  int status;
  std::string answer;
};

// Replaces every "{ID}" in `text` with `id`.
inline std::string withId(std::string text, const std::string& id) {
  for (auto at = text.find("{ID}"); at != std::string::npos; at = text.find("{ID}", at + id.size())) {
    text.replace(at, 4, id);
  }
  return text;
}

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

  // Answers each case byte for byte; a case whose answer is empty is only
  // checked for its status and for an "error" text.
  void expectAnswers(const std::vector<BusRouteCase>& cases, const std::string& id) {
    for (const auto& c : cases) {
      const std::string target = withId(c.target, id);
      const auto answer = server_.request(c.method, target, withId(c.body, id));
      EXPECT_EQ(answer.status, c.status) << c.method << " " << target << " " << c.body;
      EXPECT_EQ(answer.header("Content-Type"), "application/json") << target;
      if (c.answer.empty()) {
        const auto body = nlohmann::json::parse(answer.body, nullptr, false);
        EXPECT_TRUE(body.is_object() && body.contains("error")) << target << " " << answer.body;
        continue;
      }
      EXPECT_EQ(answer.body, withId(c.answer, id)) << c.method << " " << target << " " << c.body;
    }
  }

  // Creating a bus always pushes: once its list arrives, everything pushed
  // before it has arrived too. Fails when any other bus list came first.
  void expectOnlyMarkerPushed() {
    const auto answer = server_.request("POST", "/api/buses", R"({"name":"Marker"})");
    ASSERT_EQ(answer.status, 201);
    int lists = 0;
    const auto marker = levels_.waitForState([&](const nlohmann::json& message) {
      if (!isBusList(message)) return false;
      ++lists;
      return message.dump().find("\"Marker\"") != std::string::npos;
    });
    ASSERT_TRUE(marker);
    EXPECT_EQ(lists, 1);
  }

  static bool isBusList(const nlohmann::json& message) { return message.contains("buses"); }

  test::LevelsClient levels_;
};

}  // namespace zx4

#pragma once
// Route tables for the API suites: one request and the answer expected,
// where "{ID}" in the target, the body and the answer stands for the id of
// the object the test works on.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/api_server.hpp"

namespace zx4::test {

// A well-formed id that no object has, as sent and as the API writes it.
inline const std::string kUnknownId = "0f0f0f0f-0f0f-4f0f-8f0f-0f0f0f0f0f0f";
inline const std::string kUnknownIdText = "0F0F0F0F-0F0F-4F0F-8F0F-0F0F0F0F0F0F";

struct RouteCase {
  std::string method;
  std::string target;
  std::string body;
  int status;
  // Compared byte for byte; when empty, the answer need only be an object
  // with an "error" text.
  std::string answer;
  Fields fields = {};
};

// Replaces every "{ID}" in `text` with `id`.
inline std::string withId(std::string text, const std::string& id) {
  for (auto at = text.find("{ID}"); at != std::string::npos; at = text.find("{ID}", at + id.size())) {
    text.replace(at, 4, id);
  }
  return text;
}

// Sends each case and checks its status, its JSON content type and its body.
inline void expectAnswers(APIServer& server, const std::vector<RouteCase>& cases, const std::string& id = {}) {
  for (const auto& c : cases) {
    const std::string target = withId(c.target, id);
    const auto answer = server.request(c.method, target, withId(c.body, id), c.fields);
    const std::string shown = c.method + " " + target + " " + c.body.substr(0, 80);
    EXPECT_EQ(answer.status, c.status) << shown;
    EXPECT_EQ(answer.header("Content-Type"), "application/json") << shown;
    if (c.answer.empty()) {
      const auto body = nlohmann::json::parse(answer.body, nullptr, false);
      EXPECT_TRUE(body.is_object() && body.contains("error")) << shown << " " << answer.body;
      continue;
    }
    EXPECT_EQ(answer.body, withId(c.answer, id)) << shown;
  }
}

}  // namespace zx4::test

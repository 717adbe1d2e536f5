// The saved track view routes of the zx4 binary: list, add, rename and
// delete. Each change reaches a "/ws/levels" client as the whole view list
// before the answer; a refusal answers the status its error states and
// changes and pushes nothing, and so does a save that fails.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/api_server.hpp"
#include "support/file_size_limit.hpp"
#include "support/lower_case.hpp"

namespace zx4 {
namespace {

using nlohmann::json;

// A well-formed id that no view has, as sent and as answered.
const std::string kUnknownId = "0f0f0f0f-0f0f-4f0f-8f0f-0f0f0f0f0f0f";
const std::string kUnknownIdText = "0F0F0F0F-0F0F-4F0F-8F0F-0F0F0F0F0F0F";

// One request and the answer expected; "{ID}" in the target, body and answer
// stands for the id of the view the test works on.
struct ViewRouteCase {
  std::string method;
  std::string target;
  std::string body;
  int status;
  std::string answer;
  test::Fields fields = {};
};

std::string withId(std::string text, const std::string& id) {
  for (auto at = text.find("{ID}"); at != std::string::npos; at = text.find("{ID}", at + id.size())) {
    text.replace(at, 4, id);
  }
  return text;
}

// A POST body naming `name`, padded with blanks to exactly `size` bytes.
std::string paddedViewBody(const std::string& name, std::size_t size) {
  std::string body = R"({"name":")" + name + R"("})";
  body.append(size - body.size(), ' ');
  return body;
}

std::string emptyFilterView(const std::string& id, const std::string& name, int sortOrder) {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","sortOrder":)" + std::to_string(sortOrder) +
         R"(,"filter":{"locations":[],"languages":[],"states":[],"search":""}})";
}

class APIViewsTest : public test::APIServerTest {
 protected:
  void startWithLevels() {
    ASSERT_TRUE(server_.start());
    ASSERT_TRUE(levels_.open());
  }

  json viewList() { return json::parse(server_.request("GET", "/api/views").body); }

  std::string viewId(const std::string& name) {
    for (const auto& view : viewList()) {
      if (view["name"] == name) return view["id"];
    }
    ADD_FAILURE() << "no view " << name;
    return {};
  }

  std::string viewsFile() {
    std::ifstream file(server_.home() / ".zx4" / "views.json");
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  // Answers each case byte for byte, always as JSON.
  void expectAnswers(const std::vector<ViewRouteCase>& cases, const std::string& id) {
    for (const auto& c : cases) {
      const std::string target = withId(c.target, id);
      const std::string what = c.method + " " + target + " " + c.body.substr(0, 80);
      const auto answer = server_.request(c.method, target, withId(c.body, id), c.fields);
      EXPECT_EQ(answer.status, c.status) << what;
      EXPECT_EQ(answer.header("Content-Type"), "application/json") << what;
      EXPECT_EQ(answer.body, withId(c.answer, id)) << what;
    }
  }

  // The next view list pushed is the one the API answers now.
  void expectListPushed(const std::string& what) {
    const auto pushed = levels_.waitForState(isViewList);
    ASSERT_TRUE(pushed) << what;
    EXPECT_EQ(*pushed, (json{{"type", "state"}, {"views", viewList()}})) << what;
  }

  // Adding a view always pushes: once its list arrives, everything pushed
  // before it has arrived too. Fails when any other view list came first.
  void expectOnlyMarkerPushed() {
    ASSERT_EQ(server_.request("POST", "/api/views", R"({"name":"Marker"})").status, 201);
    test::expectOnlyMarkerPushed(levels_, isViewList, test::stateContaining("\"Marker\""));
  }

  static bool isViewList(const json& message) { return message.contains("views"); }

  test::LevelsClient levels_;
};

TEST_F(APIViewsTest, AHandEditedFileIsListedBySortOrderThenByNameWithUpperCaseFirst) {
  // Equal orders and equal names keep the file's order; a negative order
  // (only a hand edit makes one) is written as it stands.
  const std::vector<std::pair<std::string, std::string>> views = {
      {"11111111-1111-4111-8111-111111111111", R"("name":"b","sortOrder":1)"},
      {"22222222-2222-4222-8222-222222222222", R"("name":"B","sortOrder":1)"},
      {"33333333-3333-4333-8333-333333333333", R"("name":"z","sortOrder":0)"},
      {"44444444-4444-4444-8444-444444444444", R"("name":"b","sortOrder":1)"},
      {"55555555-5555-4555-8555-555555555555", R"("name":"Tab\tQuote\"Back\\","sortOrder":-7)"},
      // The same name composed and decomposed: equal, so the file's order
      // holds, though the decomposed bytes sort first.
      {"66666666-6666-4666-8666-666666666666", "\"name\":\"\u00e9\",\"sortOrder\":2"},
      {"77777777-7777-4777-8777-777777777777", "\"name\":\"e\u0301\",\"sortOrder\":2"},
  };
  std::string file = R"({"version":1,"views":[)";
  for (const auto& [id, members] : views) {
    file += (file.back() == '[' ? "" : ",") + (R"({"id":")" + test::toLower(id) + R"(",)" + members + "}");
  }
  std::ofstream(server_.home() / ".zx4" / "views.json") << file << "]}";
  ASSERT_TRUE(server_.start());

  const auto list = server_.request("GET", "/api/views");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.header("Content-Type"), "application/json");
  EXPECT_EQ(list.body, "[" + emptyFilterView(views[4].first, R"(Tab\tQuote\"Back\\)", -7) + "," +
                           emptyFilterView(views[2].first, "z", 0) + "," + emptyFilterView(views[1].first, "B", 1) +
                           "," + emptyFilterView(views[0].first, "b", 1) + "," +
                           emptyFilterView(views[3].first, "b", 1) + "," +
                           emptyFilterView(views[5].first, "\u00e9", 2) + "," +
                           emptyFilterView(views[6].first, "e\u0301", 2) + "]");
}

TEST_F(APIViewsTest, AViewIsAddedRenamedAndDeletedWithTheListPushedBeforeEachAnswer) {
  startWithLevels();
  // The name and filter are cleaned by the store; keys no record defines are
  // ignored; the shipped views hold orders 0 to 3.
  const auto created = server_.request(
      "POST", "/api/views",
      R"({"name":"  Drums \t","other":1,"filter":{"locations":[" Aud ","","Aud","Stage"],"states":null,)"
      R"("search":" kick ","extra":[]}})");
  EXPECT_EQ(created.status, 201);
  EXPECT_EQ(created.header("Content-Type"), "application/json");
  const std::string id = json::parse(created.body)["id"];
  EXPECT_EQ(created.body, R"({"id":")" + id + R"(","name":"Drums","sortOrder":4,"filter":{"locations":)"
                                              R"(["Aud","Stage"],"languages":[],"states":[],"search":"kick"}})");
  expectListPushed("create");

  const std::string drums = R"({"id":"{ID}","name":")";
  const std::string filter = R"(","sortOrder":4,"filter":{"locations":["Aud","Stage"],"languages":[],)"
                             R"("states":[],"search":"kick"}})";
  const std::vector<ViewRouteCase> steps = {
      // Its own name in another case is not a duplicate.
      {"PATCH", "/api/views/" + test::toLower(id), R"({"name":" drums "})", 200, drums + "drums" + filter},
      {"PATCH", "/api/views/{ID}", R"({"name":"Say \"hi\"\\\n","extra":true})", 200,
       drums + R"(Say \"hi\"\\)" + filter},
      {"DELETE", "/api/views/" + test::toLower(id), "", 200, R"({"status":"deleted","id":"{ID}"})"},
      // A deleted order leaves a gap; the next view goes above the highest.
      {"DELETE", "/api/views/" + viewId("ORI"), "", 200, R"({"status":"deleted","id":")" + viewId("ORI") + "\"}"},
  };
  for (const auto& step : steps) {
    expectAnswers({step}, id);
    expectListPushed(step.method + " " + step.body);
  }

  const std::string log = server_.debugLog();
  for (const std::string& record : std::vector<std::string>{"Created view id=" + id + " name=Drums\n", "Renamed view id=" + id + " name=drums\n",
                                    "Deleted view id=" + id + "\n"}) {
    EXPECT_NE(log.find("[info] [ZX4AudioEngine] " + record), std::string::npos) << record;
  }

  // A body of exactly the cap is read; without a filter the view has an
  // empty one.
  const auto bodyAtCap = server_.request("POST", "/api/views", paddedViewBody("Guitars", 10'240));
  EXPECT_EQ(bodyAtCap.status, 201) << bodyAtCap.body;
  EXPECT_EQ(bodyAtCap.body, emptyFilterView(viewId("Guitars"), "Guitars", 4));
  expectListPushed("body at the cap");

  std::vector<std::pair<std::string, std::int64_t>> orders;
  for (const auto& view : viewList()) orders.emplace_back(view["name"], view["sortOrder"]);
  EXPECT_EQ(orders, (decltype(orders){{"Tout", 0}, {"Arm\u00e9es", 2}, {"En enregistrement", 3}, {"Guitars", 4}}));
}

TEST_F(APIViewsTest, RefusalsAnswerTheirOwnStatusAndChangeNothing) {
  startWithLevels();
  const json before = viewList();
  const std::string invalidBody = R"({"error":"Invalid request body"})";
  const std::string invalidId = R"({"error":"Invalid view ID"})";
  const std::vector<ViewRouteCase> cases = {
      // A bad id is answered before the body is looked at.
      {"PATCH", "/api/views/not-a-uuid", "not JSON", 400, invalidId},
      {"PATCH", "/api/views/" + kUnknownId + "0", R"({"name":"X"})", 400, invalidId},
      {"DELETE", "/api/views/1234", "", 400, invalidId},
      // An unknown id is the store's to refuse, after the body is decoded.
      {"PATCH", "/api/views/" + kUnknownId, "not JSON", 400, invalidBody},
      {"PATCH", "/api/views/" + kUnknownId, R"({"name":""})", 404,
       R"({"error":"View not found: )" + kUnknownIdText + "\"}"},
      {"DELETE", "/api/views/" + kUnknownId, "", 404, R"({"error":"View not found: )" + kUnknownIdText + "\"}"},
      {"POST", "/api/views", "", 400, invalidBody},
      {"POST", "/api/views", "[]", 400, invalidBody},
      {"POST", "/api/views", R"({"filter":{}})", 400, invalidBody},
      {"POST", "/api/views", R"({"name":null})", 400, invalidBody},
      {"POST", "/api/views", R"({"name":5})", 400, invalidBody},
      {"POST", "/api/views", R"({"name":"X","filter":{"states":"armed"}})", 400, invalidBody},
      {"POST", "/api/views", R"({"name":"X","filter":{"search":1}})", 400, invalidBody},
      {"POST", "/api/views", R"({"name":"X","filter":[]})", 400, invalidBody},
      {"POST", "/api/views", paddedViewBody("X", 10'241), 400, invalidBody, test::kChunked},
      {"PATCH", "/api/views/{ID}", paddedViewBody("X", 10'241), 400, invalidBody, test::kChunked},
      {"POST", "/api/views", paddedViewBody("X", 10'241), 400, invalidBody},
      {"PATCH", "/api/views/{ID}", paddedViewBody("X", 10'241), 400, invalidBody},
      {"PATCH", "/api/views/{ID}", R"({"title":"X"})", 400, invalidBody},
      // The store's refusals; a duplicate names the requested name, trimmed.
      {"POST", "/api/views", R"({"name":" \n\t "})", 400, R"({"error":"View name cannot be empty"})"},
      {"POST", "/api/views", R"({"name":"  tOUT "})", 409, R"({"error":"View name already exists: tOUT"})"},
      {"PATCH", "/api/views/{ID}", R"({"name":"  "})", 400, R"({"error":"View name cannot be empty"})"},
      {"PATCH", "/api/views/{ID}", R"({"name":"ori"})", 409, R"({"error":"View name already exists: ori"})"},
  };
  expectAnswers(cases, viewId("Tout"));
  // A store refusal is logged at warning with its case, a body that cannot
  // be used at warning too, with what was wrong with it.
  const std::string log = server_.debugLog();
  for (const std::string& record : std::vector<std::string>{
           R"([warning] [ZX4AudioEngine] View creation failed error=duplicateName("tOUT"))",
           "[warning] [ZX4AudioEngine] View creation failed error=emptyName\n",
           "[warning] [ZX4AudioEngine] View rename failed error=notFound(" + kUnknownIdText + ")",
           "[warning] [ZX4AudioEngine] View deletion failed error=notFound(" + kUnknownIdText + ")",
           "[warning] [ZX4AudioEngine] Failed to create view error=Request body is larger than the limit of 10240 bytes",
           "[warning] [ZX4AudioEngine] Failed to rename view error=",
       }) {
    EXPECT_NE(log.find(record), std::string::npos) << record;
  }
  EXPECT_EQ(viewList(), before);
  expectOnlyMarkerPushed();
}

TEST_F(APIViewsTest, AFailedSaveLeavesTheViewsTheFileAndTheClientsAsTheyWere) {
  {
    // Every file the server writes is capped, which root cannot lift; the
    // views file of a fresh home stays far below the cap.
    test::FileSizeLimit limit(8'192);
    startWithLevels();
  }
  const json before = viewList();
  const std::string file = viewsFile();
  const std::string longName(9'000, 'n');
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"POST", "/api/views"},
      {"PATCH", "/api/views/" + viewId("Tout")},
  };
  for (const auto& [method, target] : requests) {
    const auto answer = server_.request(method, target, R"({"name":")" + longName + R"("})");
    EXPECT_EQ(answer.status, 500) << method;
    EXPECT_EQ(answer.body.rfind(R"({"error":"IO error: Failed to save views: )", 0), 0u) << answer.body;
    EXPECT_EQ(viewList(), before) << method;
    EXPECT_EQ(viewsFile(), file) << method;
  }
  expectOnlyMarkerPushed();
}

}  // namespace
}  // namespace zx4

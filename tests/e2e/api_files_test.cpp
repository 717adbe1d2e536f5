// The filesystem routes of the zx4 binary: browse, volumes, validate and
// mkdir over a fixture tree in the temporary HOME. Listings come in a fixed
// order; paths that climb out (through "..", percent-encoding or a link),
// carry control characters, or reach into the state folder or a hidden
// folder are refused and change nothing.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/api_server.hpp"
#include "support/route_cases.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::RouteCase;

// 2025-03-07T14:05:09Z, the time every fixture item was last changed.
constexpr time_t kFixtureTime = 1741356309;

// Sets access and modification time together. AT_SYMLINK_NOFOLLOW stamps a link itself, so a link
// in the tree would not change the time of what it points to.
void touch(const fs::path& path) {
  const timespec times[2] = {{kFixtureTime, 0}, {kFixtureTime, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The temporary stream is closed at the end of the statement, so the content is on its way to the
// file system before the next step looks at the size.
void writeFile(const fs::path& path, const std::string& content) { std::ofstream(path) << content; }

// Looks up the effective user, since that decides the folder under /media that notAllowed()
// expects. A user without a passwd entry gives an empty name.
std::string userName() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr ? entry->pw_name : "";
}

// Builds the tree on disk, then starts the server over it. Tests compare whole answer bodies as
// text, so notAllowed() and entry() reproduce the field order and spacing exactly.
class APIFilesTest : public test::APIServerTest {
 protected:
  void SetUp() override {
    APIServerTest::SetUp();
    // A skip in the base SetUp returns from that function alone, so it has to be asked for again
    // here before the fixture goes on.
    if (IsSkipped()) return;
    // Resolved, because the expected paths are compared as text: a link anywhere in the temporary
    // folder's own path would otherwise make them differ from the resolved paths in the answers.
    home_ = fs::canonical(server_.home());
    tree_ = home_ / "tree";
    fs::create_directories(home_ / "Documents");
    fs::create_directories(tree_ / "beta");
    fs::create_directories(tree_ / "Alpha");
    fs::create_directories(tree_ / ".secret");
    writeFile(tree_ / "zeta.txt", "abc");
    writeFile(tree_ / "Gamma.txt", "");
    writeFile(tree_ / "file10", "0123456789");
    writeFile(tree_ / "file2", "01");
    writeFile(tree_ / ".hidden", "x");
    // Lies beside the tree, not in it, so the exact listing of ~/tree stays free of it.
    fs::create_symlink("/etc", home_ / "out");
    // Runs after all items exist, since writing a file or adding to a folder would renew its time.
    // The iterator yields the children alone, hence the separate call for the tree itself.
    for (const auto& item : fs::directory_iterator(tree_)) touch(item.path());
    touch(tree_);
    // A fatal failure in SetUp keeps the test body from running, so the tests can send requests
    // without checking that the server is up.
    ASSERT_TRUE(server_.start({.runEngine = false, .environment = {}}));
  }

  // The 403 answer of every path outside the roots, hidden or private.
  std::string notAllowed() const {
    // The order is part of the expected text. weakly_canonical resolves as much of a path as
    // exists and keeps the rest, so /media and /mnt entries need not be present on the machine.
    const std::string roots = home_.string() + ", " + (home_ / "Documents").string() + ", " +
                              fs::weakly_canonical(fs::path("/media") / userName()).string() + ", " +
                              fs::weakly_canonical("/mnt").string();
    return R"({"error":"Path not allowed","allowedRoots":")" + roots + R"("})";
  }

  // The expected listing item for a child of tree_. Without a size it says null, as for folders; a
  // size of 0 still prints 0, because the test is for presence, not value. The name goes in
  // unescaped, and the fixed time holds just for items stamped in SetUp, not for those a test adds
  // later.
  std::string entry(const std::string& name, bool folder, std::optional<int> size) const {
    return R"({"name":")" + name + R"(","path":")" + (tree_ / name).string() + R"(","isDirectory":)" +
           (folder ? "true" : "false") + R"(,"isReadable":true,"isWritable":true,"size":)" +
           (size ? std::to_string(*size) : "null") + R"(,"modifiedAt":"2025-03-07T14:05:09Z"})";
  }

  fs::path home_;
  fs::path tree_;
};

TEST_F(APIFilesTest, BrowseListsFoldersFirstThenNamesWithoutCaseAndHidesDotNames) {
  const auto answer = server_.request("GET", "/api/filesystem/browse?path=~/tree");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("Content-Type"), "application/json");
  // Names compare without case but character by character: file10 precedes file2 because '1' sorts
  // before '2', and both precede Gamma.txt, which a comparison of raw bytes would put first. The
  // dot names .secret and .hidden are absent.
  EXPECT_EQ(answer.body, R"({"path":")" + tree_.string() + R"(","parent":")" + home_.string() +
                             R"(","canWrite":true,"entries":[)" + entry("Alpha", true, {}) + "," +
                             entry("beta", true, {}) + "," + entry("file10", false, 10) + "," +
                             entry("file2", false, 2) + "," + entry("Gamma.txt", false, 0) + "," +
                             entry("zeta.txt", false, 3) + "]}");

  // An absolute path inside the home works like the ~ form, and an empty folder gives an empty
  // array, not null.
  const auto empty = server_.request("GET", "/api/filesystem/browse?path=" + (tree_ / "beta").string());
  EXPECT_EQ(empty.body, R"({"path":")" + (tree_ / "beta").string() + R"(","parent":")" + tree_.string() +
                            R"(","canWrite":true,"entries":[]})");

  // Without a path (or with an empty one) browse shows the Documents folder.
  for (const std::string target : {"/api/filesystem/browse", "/api/filesystem/browse?path="}) {
    const auto fallback = server_.request("GET", target);
    EXPECT_EQ(fallback.status, 200) << target;
    EXPECT_EQ(json::parse(fallback.body)["path"], (home_ / "Documents").string()) << target;
  }
}

TEST_F(APIFilesTest, NamesThatNeedEscapingOrAreNotUtf8StillGiveValidJSON) {
  fs::create_directories(tree_ / "odd");
  // The name holds quotes, a backslash, a newline and the control byte 1. A hex escape runs on
  // over following hex digits, so the dot after \x01 and \xFF matters.
  writeFile(tree_ / "odd" / "say \"hi\"\\\n\x01.txt", "");
  writeFile(tree_ / "odd" / "bad\xFF.txt", "");
  writeFile(tree_ / "odd" / "caf\xC3\xA9", "");
  const auto answer = server_.request("GET", "/api/filesystem/browse?path=~/tree/odd");
  ASSERT_EQ(answer.status, 200);
  // Searched in the raw text, since parsing would undo the escapes. In the raw literal the
  // backslashes stand for themselves.
  EXPECT_NE(answer.body.find(R"("name":"say \"hi\"\\\n\u0001.txt")"), std::string::npos) << answer.body;
  const json body = json::parse(answer.body);  // throws on bytes that are not UTF-8
  std::vector<std::string> names;
  for (const auto& item : body["entries"]) names.push_back(item["name"]);
  // The lone byte FF comes back as EF BF BD, the UTF-8 form of the replacement character U+FFFD,
  // while the valid two-byte sequence C3 A9 passes unchanged.
  EXPECT_EQ(names, (std::vector<std::string>{"bad\xEF\xBF\xBD.txt", "caf\xC3\xA9", "say \"hi\"\\\n\x01.txt"}));
}

TEST_F(APIFilesTest, PathsOutsideTheRootsHiddenOrPrivateAreRefused) {
  const std::string missing = R"({"error":"Missing 'path' parameter"})";
  const std::string control = R"({"error":"Path must not contain control characters"})";
  // An absolute path that merely starts with the home's text, as with "ward" appended, is a
  // sibling and refused. ~/out/../tree is accepted because ".." is taken off the text first:
  // following the link to /etc before that would end at /tree. ~/tree/%00/.. would likewise shrink
  // to ~/tree, yet the control character still gives 400.
  const std::vector<RouteCase> cases{
      {"GET", "/api/filesystem/browse?path=/etc", "", 403, notAllowed()},
      {"GET", "/api/filesystem/browse?path=/", "", 403, notAllowed()},
      {"GET", "/api/filesystem/browse?path=~/tree/../..", "", 403, notAllowed()},
      {"GET", "/api/filesystem/browse?path=%7E%2Ftree%2F..%2F..%2F..", "", 403, notAllowed()},
      {"GET", "/api/filesystem/browse?path=" + home_.string() + "ward", "", 403, notAllowed()},
      {"GET", "/api/filesystem/browse?path=~/out", "", 403, notAllowed()},
      {"GET", "/api/filesystem/browse?path=~/out/../tree", "", 200, ""},
      {"GET", "/api/filesystem/browse?path=~/.zx4", "", 403, notAllowed()},
      {"GET", "/api/filesystem/browse?path=~/tree/.secret", "", 403, notAllowed()},
      {"GET", "/api/filesystem/browse?path=~/tree/%00/..", "", 400, control},
      {"GET", "/api/filesystem/browse?path=~/tree%0A", "", 400, control},
      {"GET", "/api/filesystem/browse?path=~/tree/zeta.txt", "", 400,
       R"({"error":"Path is not a directory","path":")" + (tree_ / "zeta.txt").string() + R"("})"},
      {"GET", "/api/filesystem/browse?path=~/tree/none", "", 404,
       R"({"error":"Path not found","path":")" + (tree_ / "none").string() + R"("})"},
      {"GET", "/api/filesystem/validate", "", 400, missing},
      {"GET", "/api/filesystem/validate?path=", "", 400, missing},
      {"GET", "/api/filesystem/validate?path=~/out/passwd", "", 403, notAllowed()},
      {"GET", "/api/filesystem/validate?path=~/.zx4/global-settings.json", "", 403, notAllowed()},
      {"GET", "/api/filesystem/validate?path=~/tree%09", "", 400, control},
      {"POST", "/api/filesystem/mkdir", "", 400, missing},
      {"POST", "/api/filesystem/mkdir?path=/etc/planted", "", 403, notAllowed()},
      {"POST", "/api/filesystem/mkdir?path=~/out/planted", "", 403, notAllowed()},
      {"POST", "/api/filesystem/mkdir?path=~/.zx4/tls", "", 403, notAllowed()},
      {"POST", "/api/filesystem/mkdir?path=~/.ssh", "", 403, notAllowed()},
      {"POST", "/api/filesystem/mkdir?path=~/tree/.secret/keys", "", 403, notAllowed()},
      {"POST", "/api/filesystem/mkdir?path=~/tree/new%00", "", 400, control},
  };
  for (const auto& c : cases) {
    const auto answer = server_.request(c.method, c.target);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(answer.header("Content-Type"), "application/json") << c.target;
    // An empty expected answer means that the body is not compared, as for the one accepted path,
    // where the status is enough.
    if (!c.answer.empty()) {
      EXPECT_EQ(answer.body, c.answer) << c.method << " " << c.target;
    }
  }
  // A refusal status alone would not show that nothing was made, so the disk is checked too.
  for (const fs::path& planted : {home_ / ".zx4" / "tls", home_ / ".ssh", tree_ / ".secret" / "keys", tree_ / "new"}) {
    EXPECT_FALSE(fs::exists(planted)) << planted;
  }
  EXPECT_NE(server_.debugLog().find("Filesystem mkdir rejected (hidden or state folder)"), std::string::npos);
}

TEST_F(APIFilesTest, MkdirCreatesOneFolderInAWritableParent) {
  const std::string created = R"({"status":"created","path":")" + (tree_ / "new").string() + R"("})";
  // The second case names the same folder again, absolute and with a trailing slash; it expects
  // the same 201 and the path without the slash. In the third, the error names the missing parent,
  // not the requested child.
  const std::vector<RouteCase> cases{
      {"POST", "/api/filesystem/mkdir?path=~/tree/new", "", 201, created},
      {"POST", "/api/filesystem/mkdir?path=" + (tree_ / "new").string() + "/", "", 201, created},
      {"POST", "/api/filesystem/mkdir?path=~/tree/missing/child", "", 403,
       R"({"error":"Cannot write to parent directory","path":")" + (tree_ / "missing").string() + R"("})"},
  };
  test::expectAnswers(server_, cases);
  EXPECT_TRUE(fs::is_directory(tree_ / "new"));
  // Missing parents are not created along the way.
  EXPECT_FALSE(fs::exists(tree_ / "missing"));
}

// Something other than a folder already at the path (a file, a link to
// nothing) is the client's mistake, answered as browse answers it, and stays
// as it was.
TEST_F(APIFilesTest, MkdirOntoAnEntryThatIsNotAFolderIsRefused) {
  // The target is never created, so the link dangles: a plain existence check, which follows
  // links, would report nothing at this path.
  fs::create_symlink(tree_ / "gone", tree_ / "dangling");
  for (const std::string name : {"zeta.txt", "dangling"}) {
    const auto answer = server_.request("POST", "/api/filesystem/mkdir?path=~/tree/" + name);
    EXPECT_EQ(answer.status, 400) << name;
    EXPECT_EQ(answer.body, R"({"error":"Path is not a directory","path":")" + (tree_ / name).string() + R"("})")
        << name;
  }
  // symlink_status looks at the entry itself. Following the link would report the dangling one as
  // not found.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tree_ / "zeta.txt")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(tree_ / "dangling")));
  EXPECT_FALSE(fs::exists(tree_ / "gone"));
  // The refusal must not show up in the log as a creation that was tried and failed.
  EXPECT_EQ(server_.debugLog().find("Failed to create directory"), std::string::npos);
}

TEST_F(APIFilesTest, ValidateReportsExistenceKindWritabilityAndFreeSpace) {
  const auto missing = server_.request("GET", "/api/filesystem/validate?path=~/tree/none");
  EXPECT_EQ(missing.status, 200);
  // Unlike browse, which answers 404, validate treats a missing path as a result: status 200 with
  // all flags false and zero space.
  EXPECT_EQ(missing.body, R"({"valid":false,"exists":false,"isDirectory":false,"isWritable":false,)"
                          R"("freeSpaceBytes":0,"freeSpaceGB":0.0,"path":")" + (tree_ / "none").string() + R"("})");

  struct Case {
    std::string path;
    bool valid;
    bool isDirectory;
  };
  // Validity goes with being a folder: zeta.txt exists and is writable but still counts as not
  // valid.
  for (const Case& c : {Case{"~/tree", true, true}, Case{"~/tree/zeta.txt", false, false}}) {
    const auto answer = server_.request("GET", "/api/filesystem/validate?path=" + c.path);
    ASSERT_EQ(answer.status, 200) << c.path;
    // The ordered variant keeps the keys as sent; plain json would sort them and hide a changed
    // order.
    const auto body = nlohmann::ordered_json::parse(answer.body);
    std::vector<std::string> keys;
    for (const auto& item : body.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"valid", "exists", "isDirectory", "isWritable", "freeSpaceBytes",
                                               "freeSpaceGB", "path"}));
    EXPECT_EQ(body["valid"], c.valid) << c.path;
    EXPECT_EQ(body["exists"], true) << c.path;
    EXPECT_EQ(body["isDirectory"], c.isDirectory) << c.path;
    EXPECT_EQ(body["isWritable"], true) << c.path;
    const auto bytes = body["freeSpaceBytes"].get<std::uint64_t>();
    EXPECT_GT(bytes, 0u) << c.path;
    char gigabytes[64];
    // Gigabytes are decimal with one digit after the point: 1234567890 bytes become 1.2. The text
    // is searched because a parsed number would not show whether 5.0 was sent as 5, and the comma
    // after it rules out further digits.
    std::snprintf(gigabytes, sizeof gigabytes, "%.1f", static_cast<double>(bytes) / 1e9);
    EXPECT_NE(answer.body.find(std::string(R"("freeSpaceGB":)") + gigabytes + ","), std::string::npos) << answer.body;
    // substr(2) drops the "~/", so "~/tree/zeta.txt" is joined to the home as "tree/zeta.txt".
    EXPECT_EQ(body["path"], (home_ / fs::path(c.path.substr(2))).string());
  }
}

TEST_F(APIFilesTest, VolumesBeginWithHomeAndDocumentsAndListOnlyFolders) {
  const auto answer = server_.request("GET", "/api/filesystem/volumes");
  EXPECT_EQ(answer.status, 200);
  // Starts by closing the path string and ends with the item's brace, so it can follow either
  // path. Size and time are null here although both folders exist.
  const std::string place = R"(","isDirectory":true,"isReadable":true,"isWritable":true,"size":null,"modifiedAt":null})";
  // Built from server_.home(), not the resolved home_ that the browse answers are compared with.
  const std::string expectedStart = R"([{"name":"Home","path":")" + server_.home().string() + place +
                                    R"(,{"name":"Documents","path":")" + (server_.home() / "Documents").string() + place;
  // Just the start is compared, as further volumes depend on the machine. A shorter body makes
  // substr return less, so the comparison fails without throwing.
  EXPECT_EQ(answer.body.substr(0, expectedStart.size()), expectedStart);
  for (const auto& volume : json::parse(answer.body)) {
    EXPECT_EQ(volume["isDirectory"], true) << volume.dump();
    EXPECT_EQ(volume["isReadable"], true) << volume.dump();
  }
}

}  // namespace
}  // namespace zx4

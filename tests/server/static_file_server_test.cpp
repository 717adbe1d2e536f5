#include "server/static_file_server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>

#include "support/temporary_folder.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;

class StaticFileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = base_ / "static";
    fs::create_directories(root_ / "fonts");
    std::ofstream(root_ / "index.html") << "<h1>index</h1>";
    std::ofstream(root_ / "LOGO.PNG") << "png";
    std::ofstream(root_ / "fonts" / "a.woff2") << "font";
    std::ofstream(base_ / "secret.txt") << "secret";
  }
  test::TemporaryFolder folder_{"zx4-static"};
  fs::path base_ = folder_.path();
  fs::path root_;
};

TEST_F(StaticFileServerTest, ServesFilesWithTheirType) {
  const StaticFileServer files(root_);
  struct Case {
    std::string path;
    int status;
    std::string body;
    std::optional<std::string> type;
  };
  const std::vector<Case> cases{
      {"/", 200, "<h1>index</h1>", "text/html; charset=utf-8"},
      {"", 200, "<h1>index</h1>", "text/html; charset=utf-8"},
      {"/LOGO.PNG", 200, "png", "image/png"},
      {"/fonts/a.woff2", 200, "font", "font/woff2"},
      {"/missing.js", 404, "", std::nullopt},
      {"/../secret.txt", 404, "", std::nullopt},
      {"/fonts/../../secret.txt", 404, "", std::nullopt},
      {"/%2e%2e/secret.txt", 404, "", std::nullopt},
      {"/fonts", 500, "", std::nullopt},
      {"/fonts/", 500, "", std::nullopt},
      // Paths back to the folder itself name what "/" does.
      {"/a/..", 200, "<h1>index</h1>", "text/html; charset=utf-8"},
      {"/fonts/../.", 200, "<h1>index</h1>", "text/html; charset=utf-8"},
      // Names longer than the system allows name nothing.
      {"/" + std::string(256, 'a'), 404, "", std::nullopt},
      {"/" + std::string(300, 'a') + "/index.html", 404, "", std::nullopt},
      {"/fonts/" + std::string(256, 'a') + ".woff2", 404, "", std::nullopt},
  };
  for (const auto& row : cases) {
    const auto response = files.serve(row.path);
    EXPECT_EQ(response.status.code, row.status) << row.path;
    EXPECT_EQ(response.body, row.body) << row.path;
    EXPECT_EQ(response.headers.first("Content-Type"), row.type) << row.path;
  }
}

// A file planted in the UI folder is not served unless it is a regular file
// of bounded size reached without a link; nothing planted makes a request
// wait.
TEST_F(StaticFileServerTest, ServesNothingButRegularFilesReachedWithoutALink) {
  fs::create_symlink(base_ / "secret.txt", root_ / "passwd.js");
  fs::create_symlink(base_, root_ / "outside");
  fs::create_symlink(root_ / "fonts", root_ / "fonts-link");
  fs::create_symlink(root_ / "index.html", root_ / "alias.html");
  ASSERT_EQ(::mkfifo((root_ / "pipe.js").c_str(), 0644), 0);
  const bool haveDevice = ::mknod((root_ / "null.js").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
  {
    std::ofstream big(root_ / "big.js");
  }
  ASSERT_EQ(::truncate((root_ / "big.js").c_str(), StaticFileServer::kMaxFileBytes + 1), 0);

  const StaticFileServer files(root_);
  std::vector<std::string> paths{"/passwd.js", "/outside/secret.txt", "/fonts-link/a.woff2",
                                 "/alias.html", "/pipe.js", "/big.js"};
  if (haveDevice) paths.push_back("/null.js");
  for (const auto& path : paths) {
    auto answer = std::async(std::launch::async, [&] { return files.serve(path); });
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << path << " is still waiting";
      // Releases a reader stuck on the FIFO, so that the test can end.
      ::close(::open((root_ / "pipe.js").c_str(), O_WRONLY | O_NONBLOCK));
    }
    const auto response = answer.get();
    EXPECT_EQ(response.status.code, 404) << path;
    EXPECT_EQ(response.body.size(), 0u) << path;
  }
  EXPECT_EQ(files.serve("/fonts/a.woff2").status.code, 200);
}

// A clock an hour ahead: every file written by the test counts as settled.
std::chrono::system_clock::time_point anHourAhead() { return std::chrono::system_clock::now() + std::chrono::hours(1); }

// Gives the file a modification time of its own, so that a rewrite of the
// same size is told apart however coarsely the file system ticks.
void setModified(const fs::path& file, std::time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

std::optional<std::string> cachedBody(const StaticFileServer& files, std::string_view path) {
  const auto response = files.serveCached(path);
  if (!response) return std::nullopt;
  EXPECT_EQ(response->status.code, 200) << path;
  return response->body;
}

// Each change of what a path leads to ends the cached answer; the next read
// answers what is there now (and keeps it again when it is a plain file).
TEST_F(StaticFileServerTest, AnswersFromTheCacheOnlyWhileTheFileIsUnchanged) {
  struct Case {
    std::string name;
    std::string path;
    std::function<void()> change;
    int status;
    std::string body;
  };
  const std::vector<Case> cases{
      {"rewritten in place, same size", "/index.html",
       [&] {
         std::ofstream(root_ / "index.html") << "<h1>INDEX</h1>";
         setModified(root_ / "index.html", 1'500'000'000);
       },
       200, "<h1>INDEX</h1>"},
      {"replaced by another file", "/LOGO.PNG",
       [&] {
         std::ofstream(root_ / "next.png") << "PNG";
         setModified(root_ / "next.png", 1'000'000'000);
         fs::rename(root_ / "next.png", root_ / "LOGO.PNG");
       },
       200, "PNG"},
      {"replaced by a link", "/index.html",
       [&] {
         fs::remove(root_ / "index.html");
         fs::create_symlink(base_ / "secret.txt", root_ / "index.html");
       },
       404, ""},
      {"folder replaced by a link", "/fonts/a.woff2",
       [&] {
         fs::rename(root_ / "fonts", root_ / "fonts-real");
         fs::create_symlink(root_ / "fonts-real", root_ / "fonts");
       },
       404, ""},
  };
  for (const auto& row : cases) {
    SetUp();
    for (const auto* file : {"index.html", "LOGO.PNG", "fonts/a.woff2"}) setModified(root_ / file, 1'000'000'000);
    const StaticFileServer files(root_, anHourAhead);
    const std::string before = files.serve(row.path).body;
    EXPECT_EQ(cachedBody(files, row.path), before) << row.name;
    row.change();
    EXPECT_EQ(cachedBody(files, row.path), std::nullopt) << row.name;
    const auto response = files.serve(row.path);
    EXPECT_EQ(response.status.code, row.status) << row.name;
    EXPECT_EQ(response.body, row.body) << row.name;
    const auto again = cachedBody(files, row.path);
    EXPECT_EQ(again, row.status == 200 ? std::optional(row.body) : std::nullopt) << row.name;
    TearDown();
  }
}

// Only small files that have not changed for a moment are kept; the rest
// are read anew every time.
TEST_F(StaticFileServerTest, KeepsOnlySmallSettledFiles) {
  std::ofstream(root_ / "large.js") << std::string(StaticFileCache::kMaxEntryBytes + 1, 'x');
  setModified(root_ / "large.js", 1'000'000'000);
  const StaticFileServer ahead(root_, anHourAhead);
  EXPECT_EQ(ahead.serve("/large.js").status.code, 200);
  EXPECT_EQ(cachedBody(ahead, "/large.js"), std::nullopt);

  // Just written: its change time is now.
  const StaticFileServer now(root_, [] { return std::chrono::system_clock::now(); });
  EXPECT_EQ(now.serve("/index.html").status.code, 200);
  EXPECT_EQ(cachedBody(now, "/index.html"), std::nullopt);
  EXPECT_EQ(cachedBody(now, "/missing.js"), std::nullopt);
}

TEST_F(StaticFileServerTest, WithoutAFolderEverythingIsNotFound) {
  const StaticFileServer files(std::nullopt);
  EXPECT_EQ(files.serve("/").status.code, 404);
}

TEST(StaticFileServer, KnowsTheTypesOfTheUI) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"a.html", "text/html; charset=utf-8"},
      {"a.css", "text/css; charset=utf-8"},
      {"a.js", "application/javascript; charset=utf-8"},
      {"a.json", "application/json"},
      {"a.png", "image/png"},
      {"a.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.svg", "image/svg+xml"},
      {"a.ico", "image/x-icon"},
      {"a.woff", "font/woff"},
      {"a.woff2", "font/woff2"},
      {"a.htm", "application/octet-stream"},
      {"README", "application/octet-stream"},
  };
  for (const auto& [file, type] : cases) EXPECT_EQ(StaticFileServer::mimeType(file), type) << file;
}

}  // namespace
}  // namespace zx4

#include "server/static_file_server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

namespace zx4 {
namespace {

namespace fs = std::filesystem;

class StaticFileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("zx4-static-" + std::to_string(::getpid()));
    root_ = base_ / "static";
    fs::create_directories(root_ / "fonts");
    std::ofstream(root_ / "index.html") << "<h1>index</h1>";
    std::ofstream(root_ / "LOGO.PNG") << "png";
    std::ofstream(root_ / "fonts" / "a.woff2") << "font";
    std::ofstream(base_ / "secret.txt") << "secret";
  }
  void TearDown() override { fs::remove_all(base_); }

  fs::path base_;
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

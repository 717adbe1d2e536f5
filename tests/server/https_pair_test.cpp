#include "server/transport/https_pair.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "server/support/http_test_client.hpp"
#include "support/temporary_folder.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;

TEST(HTTPSPair, ResolvesTheEnvironmentValues) {
  using Value = std::optional<std::string_view>;
  EXPECT_EQ(resolveHttpsPair(Value{}, Value{}, Value{"bad"}), std::nullopt);
  EXPECT_EQ(resolveHttpsPair(Value{" "}, Value{"\t"}, Value{}), std::nullopt);
  EXPECT_EQ(resolveHttpsPair(Value{"  /c.pem "}, Value{"/k.pem"}, Value{}), (HTTPSPair{"/c.pem", "/k.pem", 8443}));
  EXPECT_EQ(resolveHttpsPair(Value{"\u00A0/c.pem\u3000"}, Value{"/k.pem"}, Value{}),
            (HTTPSPair{"/c.pem", "/k.pem", 8443}));
  try {
    resolveHttpsPair(Value{"/c.pem"}, Value{" "}, Value{"bad"});
    FAIL();
  } catch (const HTTPSPairError& error) {
    EXPECT_STREQ(error.what(),
                 "TLS configuration incomplete: ZX4_TLS_CERT is set but ZX4_TLS_KEY is not. Set both, or neither "
                 "to serve as ~/.zx4/tls.json says (by default HTTPS with the engine's own pair).");
  }
  EXPECT_THROW(resolveHttpsPair(Value{}, Value{"/k.pem"}, Value{}), HTTPSPairError);
}

TEST(HTTPSPair, ReadsThePortInRange) {
  const std::vector<std::pair<std::string, int>> valid{{"", 8443}, {"  ", 8443}, {"443", 443},
                                                       {"+443", 443}, {"0443", 443}, {"65535", 65535}};
  for (const auto& [text, port] : valid) {
    EXPECT_EQ(resolveHttpsPair("/c", "/k", text)->port, port) << text;
  }
  for (const std::string text : {"0", "-1", "65536", "8443x", "84 43", "8443\n", "99999999999999999999"}) {
    EXPECT_THROW(resolveHttpsPair("/c", "/k", text), HTTPSPairError) << text;
  }
  try {
    resolveHttpsPair("/c", "/k", " 70000 ");
    FAIL();
  } catch (const HTTPSPairError& error) {
    EXPECT_STREQ(error.what(), "Invalid ZX4_TLS_PORT value \"70000\": expected an integer in 1...65535.");
  }
}

TEST(HTTPSPair, ContextRefusesPairsThatDoNotLoad) {
  const test::TemporaryFolder temporary("zx4-tls");
  const fs::path& folder = temporary.path();
  const auto [certificate, key] = test::writeSelfSignedPair(folder.string());
  EXPECT_NE(makeTlsContext({certificate, key, 8443}), nullptr);

  const auto errorCase = [](const HTTPSPair& pair) {
    try {
      makeTlsContext(pair);
    } catch (const HTTPSPairError& error) {
      return error.kind();
    }
    return HTTPSPairErrorCase::incompleteConfiguration;
  };
  EXPECT_EQ(errorCase({(folder / "none.pem").string(), key, 8443}), HTTPSPairErrorCase::certificateLoadFailed);
  EXPECT_EQ(errorCase({certificate, (folder / "none.pem").string(), 8443}), HTTPSPairErrorCase::keyLoadFailed);
  fs::create_directories(folder / "other");
  const auto otherKey = test::writeSelfSignedPair((folder / "other").string()).second;
  EXPECT_EQ(errorCase({certificate, otherKey, 8443}), HTTPSPairErrorCase::keyLoadFailed);
  std::ofstream(folder / "garbage.pem") << "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n";
  EXPECT_EQ(errorCase({certificate, (folder / "garbage.pem").string(), 8443}), HTTPSPairErrorCase::keyLoadFailed);
}

// A key that users other than its owner can read or write is refused, as
// the pair on disk is; its group may read it.
TEST(HTTPSPair, ContextRefusesAKeyOthersCanReadOrWrite) {
  const test::TemporaryFolder temporary("zx4-tls");
  const auto [certificate, key] = test::writeSelfSignedPair(temporary.path().string());
  const std::pair<mode_t, bool> cases[] = {{0600, true}, {0640, true}, {0644, false}, {0602, false}, {0660, false}};
  for (const auto& [mode, served] : cases) {
    ASSERT_EQ(::chmod(key.c_str(), mode), 0);
    try {
      makeTlsContext({certificate, key, 8443});
      EXPECT_TRUE(served) << std::oct << mode;
    } catch (const HTTPSPairError& error) {
      EXPECT_FALSE(served) << std::oct << mode << " " << error.what();
      EXPECT_EQ(error.kind(), HTTPSPairErrorCase::keyExposed) << error.what();
    }
  }
}

}  // namespace
}  // namespace zx4

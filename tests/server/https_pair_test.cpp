#include "server/transport/https_pair.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zx4

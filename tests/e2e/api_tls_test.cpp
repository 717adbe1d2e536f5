// The TLS family through the real binary: the screen follows the
// declaration on disk while origin and coverage describe what the start-up
// served, the mode declaration and its refusals, and the regeneration's
// answers, each action pushing the machine report before it answers. Each
// suite runs in a network namespace of its own; only the last test makes a
// certificate pair at start.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "support/api_server.hpp"
#include "support/route_cases.hpp"
#include "support/server_process.hpp"
#include "tls/pair_check.hpp"
#include "tls/tls_test_files.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Both texts are pasted in unescaped, so they must contain nothing that JSON would have to escape.
std::string fact(const std::string& value, const std::string& described) {
  return R"({"value":")" + value + R"(","described":")" + described + R"("})";
}

const std::string kModeOff = fact(
    "off",
    "TLS is not requested here: a reverse proxy is expected to terminate it, and this engine serves plain HTTP on "
    "every interface.");
const std::string kModeAuto = fact("auto",
                                   "the engine fabricates this machine's pair when it is missing, and refabricates "
                                   "it when it stops covering this machine's addresses.");
const std::string kModeProvided =
    fact("provided",
         "the engine serves the pair installed on this machine and never writes over it, not even when it stops "
         "covering this machine's addresses.");
// Two members without surrounding braces, to be placed inside the object that offStartScreen
// builds. They stay the same whatever the declaration says later, because this process started
// without a pair.
const std::string kNoneServed =
    R"("origin":)" + fact("none", "no pair is being served on this machine, so there is nothing to replace.") +
    R"(,"coverage":)" + fact("", "no certificate is served here: TLS is not requested on this machine.");
// The switch offered while the declared mode is auto or provided. The two constants after it are
// offered while the mode is off, and the origin kept in the declaration chooses between them.
const std::string kToProxy =
    R"({"mode":"off","label":"Switch to proxy mode","described":"a reverse proxy takes the TLS over; at the next )"
    R"(start this engine serves plain HTTP on every interface, and fabricates nothing."})";
const std::string kBackToAuto =
    R"({"mode":"auto","label":"Serve TLS from this engine","described":"the engine takes the TLS back: at the next )"
    R"(start it fabricates this machine's pair if it is missing, serves it, and restricts plain HTTP to the )"
    R"(loopback."})";
const std::string kBackToProvided =
    R"({"mode":"provided","label":"Serve TLS from this engine","described":"this machine's pair was installed by )"
    R"(hand, so the engine takes the TLS back the way it had it: it serves that pair at the next start and never )"
    R"(writes over it."})";

// The screen of a process that started with TLS off.
std::string offStartScreen(const std::string& mode, bool canRegenerate, const std::string& modeSwitch) {
  // `mode` and `modeSwitch` are finished JSON, not plain words: a fact object for the first, and a
  // switch object or the bare text null for the second.
  return R"({"mode":)" + mode + "," + kNoneServed + R"(,"canRegenerate":)" + (canRegenerate ? "true" : "false") +
         R"(,"modeSwitch":)" + modeSwitch + "}";
}

class APITLSTest : public test::APIServerTest {
 protected:
  void SetUp() override {
    APIServerTest::SetUp();
    // A skip in the base class ends only the base's own SetUp, so it has to be checked again
    // before anything else is prepared.
    if (IsSkipped()) return;
    test::seedPlainHttpDeclaration(false);
  }

  fs::path declaration() const { return server_.home() / ".zx4" / "tls.json"; }

  // Starts with TLS off, so no pair is made.
  void startWithTlsOff() {
    // The declaration has to be on disk before the start, since origin and coverage describe what
    // that start served.
    test::writeText(declaration(), R"({"mode": "off"})");
    test::APIServer::Options options;
    options.runEngine = false;
    // ASSERT_TRUE returns from the function it stands in without a value, so this helper has to
    // return void.
    ASSERT_TRUE(server_.start(options));
  }
};

TEST_F(APITLSTest, TheScreenReadsTheDeclarationOnDiskAtEveryRequest) {
  startWithTlsOff();
  const std::string unreadable =
      fact("auto", declaration().string() +
                       " could not be read. The engine does not write over a declaration it could not read: repair "
                       "or delete the file.");
  // The server is not restarted between the cases, so each screen must come from a fresh read of
  // the file. With mode off, origin "provided" leads back to the installed pair, while "generated"
  // or no origin leads back to auto. Regeneration is offered for auto and for a missing file,
  // which counts as auto. An unreadable file also shows auto, but offers neither regeneration nor
  // a switch.
  const struct {
    const char* declared;  // nullptr: no file
    std::string screen;
  } cases[] = {
      {R"({"mode": "off"})", offStartScreen(kModeOff, false, kBackToAuto)},
      {R"({"mode": "off", "origin": "provided"})", offStartScreen(kModeOff, false, kBackToProvided)},
      {R"({"mode": "off", "origin": "generated"})", offStartScreen(kModeOff, false, kBackToAuto)},
      {R"({"mode": "provided", "origin": "provided"})", offStartScreen(kModeProvided, false, kToProxy)},
      {R"({"mode": "auto"})", offStartScreen(kModeAuto, true, kToProxy)},
      {"{not json", offStartScreen(unreadable, false, "null")},
      {nullptr, offStartScreen(kModeAuto, true, kToProxy)},
  };
  for (const auto& [declared, screen] : cases) {
    // The missing-file case has a null pointer here, which must not be turned into a string.
    SCOPED_TRACE(declared ? declared : "no declaration");
    if (declared) {
      test::writeText(declaration(), declared);
    } else {
      fs::remove(declaration());
    }
    test::expectAnswers(server_, {{"GET", "/api/tls", "", 200, screen}});
  }
}


const std::string kModeRefusal =
    R"({"error":"Expected a 'mode' field, one of: auto, provided, off","tone":"warning"})";

// `contains` answers false for anything that is not an object, so any parsed message can be passed
// in.
bool isMachineReport(const json& message) { return message.contains("machine"); }

// The machine report pushed to "/ws/levels", whose condition keys are `keys`.
test::LevelsClient::StatePredicate machineKeys(std::vector<std::string> keys) {
  // The keys are moved into the predicate because it is used after this function has returned.
  // They must match in number and order. An empty list still needs a machine report to arrive, one
  // without conditions; other messages do not satisfy it.
  return [keys = std::move(keys)](const json& message) {
    if (!isMachineReport(message)) return false;
    std::vector<std::string> found;
    for (const auto& condition : message["machine"]["conditions"]) found.push_back(condition["key"]);
    return found == keys;
  };
}

// The condition keys of the full state a new "/ws/levels" client receives.
std::vector<std::string> fullStateMachineKeys() {
  test::WebSocketTestClient client("127.0.0.1", test::kApiPort);
  // The texts in parentheses are returned as if they were keys. They equal no expected list, so
  // the caller's comparison fails and shows the reason.
  if (!client.open("/ws/levels")) return {"(no connection)"};
  while (const auto text = client.read(std::chrono::seconds(30))) {
    // With exceptions off, text that is not JSON gives a discarded value, which is not an object,
    // so the next line skips it and the loop reads on.
    const auto message = json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!message.is_object() || !message.contains("machine")) continue;
    std::vector<std::string> keys;
    for (const auto& condition : message["machine"]["conditions"]) keys.push_back(condition["key"]);
    return keys;
  }
  return {"(no full state)"};
}

TEST_F(APITLSTest, AModeIsDeclaredOnlyFromAnObjectNamingOneAndShowsAsPendingUntilTheNextStart) {
  startWithTlsOff();
  // Opened before the first request, so that this client is connected when the declarations push
  // their reports.
  test::LevelsClient levels;
  ASSERT_TRUE(levels.open());
  // The body names a valid mode, and an additional key is accepted further down, so its length is
  // the one reason left to refuse it: 1,024 padding characters and 28 around them make 1,052
  // bytes.
  const std::string tooLong = R"({"mode":"auto","padding":")" + std::string(1'024, 'x') + R"("})";
  std::vector<test::RouteCase> refusals;
  // In turn: a wrong letter case, a number, an array, an empty body, an object without the field,
  // a bare word that is not JSON, and null. All of them get the same sentence.
  for (const std::string body : {R"({"mode":"Off"})", R"({"mode":3})", R"(["auto"])", "", "{}", "auto",
                                 R"({"mode":null})"}) {
    refusals.push_back({"PUT", "/api/tls/mode", body, 400, kModeRefusal});
  }
  // The long body is sent twice, chunked and then plain, because a chunked request does not
  // announce its length in advance.
  refusals.push_back({"PUT", "/api/tls/mode", tooLong, 400, kModeRefusal, test::kChunked});
  refusals.push_back({"PUT", "/api/tls/mode", tooLong, 400, kModeRefusal});
  test::expectAnswers(server_, refusals);
  // The spacing is that of the text the test wrote. The engine writes this file indented and with
  // a final newline, as seen below, so even a rewrite with the same mode would show.
  EXPECT_EQ(test::readText(declaration()), R"({"mode": "off"})");

  // Other keys are ignored; auto differs from the mode in effect, so it is pending.
  test::expectAnswers(server_, {{"PUT", "/api/tls/mode", R"({"mode":"auto","note":"x"})", 200,
                                 offStartScreen(kModeAuto, true, kToProxy)}});
  test::expectOnlyMarkerPushed(levels, isMachineReport, machineKeys({"tls:pending:mode:auto"}));
  // The file is written anew from the mode alone: the extra "note" key of the request does not
  // reach it.
  EXPECT_EQ(test::readText(declaration()), "{\n  \"mode\": \"auto\"\n}\n");
  // A client that connects later gets the same condition, so it is part of the state and not just
  // a message sent once.
  EXPECT_EQ(fullStateMachineKeys(), std::vector<std::string>{"tls:pending:mode:auto"});

  // Declaring the mode in effect clears it.
  test::expectAnswers(server_,
                      {{"PUT", "/api/tls/mode", R"({"mode":"off"})", 200, offStartScreen(kModeOff, false, kBackToAuto)}});
  // The process started with mode off, so declaring off leaves nothing to wait for at the next
  // start, and the pending key disappears.
  ASSERT_TRUE(levels.waitForState(machineKeys({})));
  EXPECT_EQ(test::readText(declaration()), "{\n  \"mode\": \"off\"\n}\n");
}


// The binary linked into a folder of its own, whose recipe beside it fails
// with output that a JSON string must escape.
class LinkedBinary {
 public:
  // The folder lies in the tree of the binary, since a hard link cannot cross file systems. The
  // process id in its name keeps test processes that run at the same time apart.
  LinkedBinary() : folder_(fs::path(ZX4_BINARY).parent_path().parent_path() / ("tls-api-" + std::to_string(::getpid()))) {
    fs::create_directories(folder_ / "tls");
    std::error_code linked;
    fs::create_hard_link(ZX4_BINARY, folder_ / "zx4", linked);
    // Where a hard link cannot be made, a full copy takes its place.
    if (linked) fs::copy_file(ZX4_BINARY, folder_ / "zx4", fs::copy_options::overwrite_existing);
    test::writeScript(recipe(), "echo 'openssl said \"no\" \\ twice'\nexit 1\n");
  }
  ~LinkedBinary() {
    // The error code overload is used because a destructor must not throw; a folder that cannot be
    // removed does not fail the test.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  // A copy would remove the same folder a second time, possibly while the first object still needs
  // it.
  LinkedBinary(const LinkedBinary&) = delete;
  LinkedBinary& operator=(const LinkedBinary&) = delete;

  fs::path recipe() const { return folder_ / "tls" / "gen-cert.sh"; }
  // `exec` replaces the shell with the server, so the process that was launched is the server
  // itself and not a parent shell. The single quotes keep a path with spaces in one piece.
  std::vector<std::string> launcher() const { return {"/bin/sh", "-c", "exec '" + (folder_ / "zx4").string() + "'"}; }

 private:
  fs::path folder_;
};

TEST_F(APITLSTest, RefusedAndFailedRegenerationsPushTheMachineReportAndSayWhy) {
  // Has to live until the end of the test: the engine runs the recipe from this folder, and the
  // destructor deletes it.
  const LinkedBinary binary;
  test::writeText(declaration(), R"({"mode": "off"})");
  test::APIServer::Options options;
  options.runEngine = false;
  options.launcher = binary.launcher();
  ASSERT_TRUE(server_.start(options));
  test::LevelsClient levels;
  ASSERT_TRUE(levels.open());

  // The sentence is built from the declaration: mode off, and "undeclared" because the file has no
  // origin. The recipe path is the one beside the linked binary, which shows that the engine finds
  // it from its own location.
  test::expectAnswers(
      server_, {{"POST", "/api/tls/regenerate", "", 409,
                 R"({"error":"The engine does not write over the TLS pair this machine is serving (mode off, origin )"
                 R"(undeclared). Only a pair the engine fabricated itself is refabricated — the recipe ships at )" +
                     binary.recipe().string() + R"( and can be run by hand.","tone":"warning"})"}});
  ASSERT_TRUE(levels.waitForState(machineKeys({})));

  // A declaration the engine cannot read is never written over.
  test::writeText(declaration(), "{not json");
  const std::string unreadable = R"({"error":")" + declaration().string() +
                                 R"( could not be read. The engine does not write over a declaration it could not )"
                                 R"(read: repair or delete the file.","tone":"warning"})";
  // Both actions are refused with the same sentence, even the PUT, which could otherwise have
  // replaced the broken file with a valid one.
  test::expectAnswers(server_, {{"POST", "/api/tls/regenerate", "", 409, unreadable},
                                {"PUT", "/api/tls/mode", R"({"mode":"auto"})", 409, unreadable}});
  ASSERT_TRUE(levels.waitForState(machineKeys({})));
  EXPECT_EQ(test::readText(declaration()), "{not json");

  // Mode auto lets the engine make the pair, and the recipe fails.
  test::writeText(declaration(), R"({"mode": "auto"})");
  // The process started with mode off, yet the regeneration is now attempted: permission comes
  // from the declaration on disk at the time of the request. A recipe that fails gives 500, where
  // the refusals above gave 409.
  const auto failed = server_.request("POST", "/api/tls/regenerate");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body,
            R"({"error":"The certificate recipe failed (exit 1): openssl said \"no\" \\ twice","tone":"warning"})");
  ASSERT_TRUE(levels.waitForState(machineKeys({})));
  // The log tells the two outcomes apart: "failed" for the recipe that ran and exited with 1,
  // "refused" for the requests answered with 409.
  EXPECT_NE(server_.debugLog().find("A TLS action failed"), std::string::npos);
  EXPECT_NE(server_.debugLog().find("A TLS action was refused"), std::string::npos);
}


TEST_F(APITLSTest, TwoRegenerationsAtOnceBothAnswerAndLeaveOneMatchingPairForTheNextStart) {
  // No declaration: the start makes and serves this machine's pair.
  test::APIServer::Options options;
  options.runEngine = false;
  ASSERT_TRUE(server_.start(options));
  const auto pair = server_.home() / ".zx4" / "tls";
  // Kept from before the regenerations, to prove later that the file on disk was replaced.
  const std::string servedCertificate = test::readText(pair / "cert.pem");
  test::LevelsClient levels;
  ASSERT_TRUE(levels.open());

  // The async policy gives each request its own thread. With the default policy the library may
  // put a call off until get(), and the two could then run one after the other.
  auto first = std::async(std::launch::async, [this] { return server_.request("POST", "/api/tls/regenerate"); });
  auto second = std::async(std::launch::async, [this] { return server_.request("POST", "/api/tls/regenerate"); });
  // Both results are collected before the loop body runs, so neither request is still under way
  // when the checks begin. A future can be read only once.
  for (const auto& answer : {first.get(), second.get()}) {
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto screen = json::parse(answer.body);
    EXPECT_EQ(screen["mode"]["value"], "auto");
    EXPECT_EQ(screen["origin"]["value"], "generated");
    EXPECT_NE(screen["coverage"]["value"], "");
    EXPECT_EQ(screen["canRegenerate"], true);
    EXPECT_EQ(screen["modeSwitch"]["mode"], "off");
  }
  // The process goes on serving the pair it loaded at start, so the new one is pending until the
  // next start. Two regenerations still give a single condition.
  ASSERT_TRUE(levels.waitForState(machineKeys({"tls:pending:pair"})));
  EXPECT_NE(test::readText(pair / "cert.pem"), servedCertificate);
  // An empty answer means that the certificate and key belong together. If the two runs had mixed
  // their files, the certificate of one could stand beside the key of the other.
  EXPECT_EQ(pairMismatch((pair / "cert.pem").string(), (pair / "key.pem").string()), "");
  // There was no declaration at the start; the regeneration wrote one, with the origin that later
  // decides which way back from proxy mode is offered.
  EXPECT_EQ(test::readText(declaration()), "{\n  \"mode\": \"auto\",\n  \"origin\": \"generated\"\n}\n");
  // The heading of a PEM private key must not appear in the log, whatever the recipe printed.
  EXPECT_EQ(server_.debugLog().find("PRIVATE KEY"), std::string::npos);

  // Proxy mode declared now follows the declaration; origin and coverage still describe the served pair.
  const auto proxy = server_.request("PUT", "/api/tls/mode", R"({"mode":"off"})");
  ASSERT_EQ(proxy.status, 200) << proxy.body;
  const auto screen = json::parse(proxy.body);
  EXPECT_EQ(screen["mode"]["value"], "off");
  EXPECT_EQ(screen["origin"]["value"], "generated");
  EXPECT_NE(screen["coverage"]["value"], "");
  EXPECT_EQ(screen["canRegenerate"], false);
  // The declaration still has the origin "generated", so the way back is auto and not the
  // installed pair. Parsing the constant compares the content without regard to key order.
  EXPECT_EQ(screen["modeSwitch"], json::parse(kBackToAuto));
  // Two pending changes are joined into one key with a plus sign; they do not appear as two
  // conditions.
  ASSERT_TRUE(levels.waitForState(machineKeys({"tls:pending:pair+mode:off"})));
}

}  // namespace
}  // namespace zx4

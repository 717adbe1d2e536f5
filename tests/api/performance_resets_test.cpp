// The statistics and diagnostics resets on an engine whose simulated
// interface renders only when told, so no callback touches a counter between
// a reset and its reading: each reset clears what it names and nothing else,
// and the answers show it byte for byte.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "api/stats/performance_counters.hpp"
#include "api/stats/stats_bodies.hpp"
#include "engine/simulated_engine_fixture.hpp"
#include "engine/status/health_json.hpp"
#include "engine/status/process_cpu_sampler.hpp"
#include "support/audio_engine_test_peer.hpp"

namespace zx4 {
namespace {

using testing_support::kInterface;

constexpr std::uint64_t kMegabyte = 1'048'576;

std::string statistics(const std::string& processCpu, const std::string& maxCallback,
                       const std::string& overruns, const std::string& peak) {
  return "{\n"
         "    \"status\": \"ok\",\n"
         "    \"cpu\": {\n"
         "        \"usagePercent\": 12.5,\n"
         "        \"processCpuPercent\": " + processCpu + ",\n"
         "        \"lastCallbackMs\": 1.5,\n"
         "        \"maxCallbackMs\": " + maxCallback + ",\n"
         "        \"budgetOverruns\": " + overruns + "\n"
         "    },\n"
         "    \"memory\": {\n"
         "        \"usedMB\": 2.0,\n"
         "        \"peakMB\": " + peak + "\n"
         "    }\n"
         "}";
}

class PerformanceResetsTest : public testing_support::SimulatedEngineFixture {
 protected:
  // A running engine that has rendered four buffers, then a value of its own
  // in every counter, one window sample and a measured process CPU share.
  // Its heartbeat is stopped: a beat would take the jitter maximum, push
  // window samples and renew the CPU share between a reset and its reading.
  void startWithCounters() {
    start(kInterface, kInterface);
    run([this]() -> boost::asio::awaitable<void> { co_await engine().stopHeartbeat(EngineStopReason::requested); });
    hardware().renderBuffers(4);
    onStrand([this] {
      AudioEngineTestPeer(engine()).diagnosticsWindow().reset();
      auto& state = *engine().renderState().state();
      state.lastCallbackDurationNs = 1'500'000;
      state.cpuUsagePercent = 12.5f;
      state.maxCallbackDurationNs = 9'000'000;
      state.budgetOverrunCount = 4;
      state.maxCallbackJitterNs = 2'500'000;
      state.sampleTimeGapCount = 2;
      state.xrunCount = 3;
      state.audioUnitRenderErrorCount = 5;
      state.lastAudioUnitRenderError = -50;
      state.memoryUsedBytes = 2 * kMegabyte;
      state.memoryPeakBytes = 3 * kMegabyte;
      AudioEngineTestPeer(engine()).diagnosticsWindow().push(2.5, 2, 3, 5);
      // One CPU second over four wall seconds.
      auto seconds = std::make_shared<double>(0.0);
      ProcessCPUSampler sampler(2.0, [seconds] { return *seconds / 4; }, [seconds] { return *seconds; });
      sampler.takeSample();
      *seconds = 4.0;
      sampler.update();
      engine().processCPUSampler() = sampler;
      return true;
    });
  }

  std::string statisticsAnswer() {
    return onStrand([this] { return JSONSerializer::serializePerformanceStatistics(readPerformance(engine())); });
  }
  std::string diagnosticsAnswer() {
    return onStrand([this] { return JSONSerializer::serializeDiagnostics(engine().getDiagnostics()); });
  }
  std::string healthAnswer() {
    return onStrand([this] { return JSONSerializer::formatHealth(AudioEngineTestPeer(engine()).healthMonitor().verdict()); });
  }
  std::string legacyAnswer() {
    return onStrand([this] { return JSONSerializer::serializeLegacyCpuStatistics(readPerformance(engine())); });
  }

  // The diagnostics answer of the four rendered buffers with the jitter,
  // xrun, error and window figures given.
  std::string diagnostics(const std::string& maxCallback, const std::string& jitter, const std::string& xruns,
                          const std::string& renderErrors, const std::string& windowed) {
    return R"({"running":true,"sampleRate":48000,"bufferSize":512,"callback":{"count":4,"lastDurationMs":1.50,)"
           R"("maxDurationMs":)" + maxCallback + R"(,"budgetMs":10.67,"cpuPercent":12.5,"maxJitterMs":)" + jitter +
           R"(},"processCpuPercent":25.0,"xruns":)" + xruns + R"(,"health":)" + healthAnswer() +
           R"(,"audioUnitRenderErrors":)" + renderErrors + R"(,"windowed":)" + windowed + "}";
  }
};

const std::string kWindowedBefore =
    R"({"jitter":{"s5":2.50,"m1":2.50,"m5":2.50,"all":2.50},"gaps":{"s5":2,"m1":2,"m5":2,"all":2},)"
    R"("xruns":{"s5":3,"m1":3,"m5":3,"all":3},"renderErrors":{"s5":5,"m1":5,"m5":5,"all":5}})";
const std::string kWindowedCleared =
    R"({"jitter":{"s5":0.00,"m1":0.00,"m5":0.00,"all":0.00},"gaps":{"s5":0,"m1":0,"m5":0,"all":0},)"
    R"("xruns":{"s5":0,"m1":0,"m5":0,"all":0},"renderErrors":{"s5":0,"m1":0,"m5":0,"all":0}})";

TEST_F(PerformanceResetsTest, TheStatisticsResetClearsThePeaksAndTheCpuShareOnly) {
  startWithCounters();
  EXPECT_EQ(statisticsAnswer(), statistics("25.0", "9.0", "4", "3.0"));
  EXPECT_EQ(legacyAnswer(), R"({"status": "ok", "cpuUsagePercent": 12.5, "lastCallbackDurationMs": 1.5, )"
                            R"("maxCallbackDurationMs": 9.0, "budgetOverrunCount": 4})");

  onStrand([this] { return resetPerformanceStatistics(engine()), true; });

  EXPECT_EQ(statisticsAnswer(), statistics("null", "0.0", "0", "0.0"));
  const auto diagnosticsAfter = diagnosticsAnswer();
  // The diagnostics keep everything but the two shared peaks; the CPU
  // share there is absent too, as the sampler starts over.
  std::string expected = diagnostics("0.00", "2.50", R"({"total":3,"sampleTimeGaps":2,"budgetOverruns":0})",
                                     R"({"count":5,"lastStatus":-50})", kWindowedBefore);
  expected.replace(expected.find("\"processCpuPercent\":25.0"), 24, "\"processCpuPercent\":null");
  EXPECT_EQ(diagnosticsAfter, expected);
}

TEST_F(PerformanceResetsTest, TheDiagnosticsResetClearsTheErrorCountersAndWindowsOnly) {
  startWithCounters();
  EXPECT_EQ(diagnosticsAnswer(), diagnostics("9.00", "2.50", R"({"total":3,"sampleTimeGaps":2,"budgetOverruns":4})",
                                             R"({"count":5,"lastStatus":-50})", kWindowedBefore));

  onStrand([this] { return resetDiagnostics(engine()), true; });

  EXPECT_EQ(diagnosticsAnswer(), diagnostics("0.00", "0.00", R"({"total":0,"sampleTimeGaps":0,"budgetOverruns":0})",
                                             R"({"count":0,"lastStatus":0})", kWindowedCleared));
  // The memory peak and the CPU share belong to the statistics reset.
  EXPECT_EQ(statisticsAnswer(), statistics("25.0", "0.0", "0", "3.0"));
}

TEST(DiagnosticsAnswerTest, FiguresOutsideTheirFormsAreWrittenAsNumbersTheFormHolds) {
  struct Case {
    double sampleRate;
    float cpuUsagePercent;
    std::optional<double> processCpuPercent;
    std::string expectedStart;
    std::string expectedCpu;
  };
  const double notANumber = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases{
      {44100.9, 0.0f, 3.26, R"({"running":false,"sampleRate":44100,)", R"("processCpuPercent":3.3,)"},
      {notANumber, std::numeric_limits<float>::infinity(), notANumber, R"({"running":false,"sampleRate":0,)",
       R"("processCpuPercent":null,)"},
      {-1.0, 0.0f, std::nullopt, R"({"running":false,"sampleRate":-1,)", R"("processCpuPercent":null,)"},
  };
  for (const auto& c : cases) {
    EngineDiagnostics diagnostics;
    diagnostics.sampleRate = c.sampleRate;
    diagnostics.cpuUsagePercent = c.cpuUsagePercent;
    diagnostics.processCpuPercent = c.processCpuPercent;
    const auto body = JSONSerializer::serializeDiagnostics(diagnostics);
    EXPECT_EQ(body.rfind(c.expectedStart, 0), 0u) << body;
    EXPECT_NE(body.find(c.expectedCpu), std::string::npos) << body;
    EXPECT_NE(body.find(R"("cpuPercent":0.0,)"), std::string::npos) << body;
    EXPECT_EQ(body.find("windowed"), std::string::npos) << "no snapshot, no windows: " << body;
  }
}

}  // namespace
}  // namespace zx4

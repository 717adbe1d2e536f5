/*
 * Checks how the CPU share of the process is worked out from two clocks, CPU seconds and wall
 * seconds. The sampler keeps its last sample and, once the interval has passed, divides the CPU
 * time used since then by the wall time. Until then update() returns the previous percentage, or
 * nothing if there has been none.
 */
#include "engine/status/process_cpu_sampler.hpp"

#include <gtest/gtest.h>

namespace zx4 {
namespace {

// Both clocks are plain variables that the tests move by hand. The interval is 2 seconds.
class ProcessCPUSamplerTest : public testing::Test {
 protected:
  double cpu = 10.0;
  double wall = 100.0;
  ProcessCPUSampler sampler{2.0, [this] { return cpu; }, [this] { return wall; }};
};

// The call after one second must not replace the first sample, or the result would cover one
// second instead of two.
TEST_F(ProcessCPUSamplerTest, MeasuresOnlyAfterTheInterval) {
  EXPECT_EQ(sampler.update(), std::nullopt);  // the first sample
  wall += 1.0;
  cpu += 0.25;
  EXPECT_EQ(sampler.update(), std::nullopt);
  wall += 1.0;
  cpu += 0.25;
  EXPECT_EQ(sampler.update(), 25.0);  // 0.5 s of CPU over 2 s
  wall += 1.0;
  cpu += 1.0;
  EXPECT_EQ(sampler.update(), 25.0);  // kept until the next 2 s have passed
}

// CPU time that runs backwards would give -50%, so the result is held at zero.
TEST_F(ProcessCPUSamplerTest, ANegativeDifferenceReadsZero) {
  sampler.takeSample();
  wall += 2.0;
  cpu -= 1.0;
  EXPECT_EQ(sampler.update(), 0.0);
}

// With no wall time between the samples there is nothing to divide by. The stored sample is still
// renewed, to 10 + 5 = 15 CPU seconds, and no percentage appears.
TEST_F(ProcessCPUSamplerTest, AClockThatDidNotAdvanceTakesAFreshSample) {
  sampler.takeSample();
  cpu += 5.0;
  EXPECT_EQ(sampler.update(), std::nullopt);
  EXPECT_EQ(sampler.lastSample()->cpuSeconds, 15.0);
}

// After clear() two more seconds are not enough, because there is no sample left to measure from.
TEST_F(ProcessCPUSamplerTest, ClearForgetsTheSampleAndThePercentage) {
  sampler.takeSample();
  wall += 2.0;
  cpu += 1.0;
  EXPECT_EQ(sampler.update(), 50.0);
  sampler.clear();
  EXPECT_EQ(sampler.currentPercent(), std::nullopt);
  EXPECT_FALSE(sampler.lastSample().has_value());
  wall += 2.0;
  EXPECT_EQ(sampler.update(), std::nullopt);  // a first sample again
}

// Runs on the real clocks, so it checks that values exist and not how large they are.
TEST(ProcessCPUSampler, TheProcessSamplerStartsWithASampleAndNoPercentage) {
  const ProcessCPUSampler sampler = ProcessCPUSampler::forProcess();
  EXPECT_TRUE(sampler.lastSample().has_value());
  EXPECT_EQ(sampler.currentPercent(), std::nullopt);
  EXPECT_GT(ProcessCPUSampler::processCpuSeconds(), 0.0);
}

}  // namespace
}  // namespace zx4

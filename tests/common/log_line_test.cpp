/*
 * Pins the two line formats of a log record, one for the debug file and one for standard error,
 * and the text that metadata values take. Both formats must keep a record on a single line
 * whatever its message or metadata contain. They differ in where the metadata stands and how it is
 * ordered.
 */
#include "common/logging/log_line.hpp"

#include <gtest/gtest.h>

namespace zx4 {
namespace {

const SystemTime kTime = SystemTime(std::chrono::milliseconds(1765650000123));

TEST(DebugFileLine, MatchesTheLineFormat) {
  // Metadata follows the message in the order given: version stays ahead of pid, where sorting
  // would swap them.
  EXPECT_EQ(debugFileLine(kTime, LogLevel::info, "ZX4AudioEngine", "Application starting",
                          {{"version", "dev"}, {"pid", 4242}}),
            "[2025-12-13T18:20:00.123Z] [info] [ZX4AudioEngine] Application starting "
            "version=dev pid=4242\n");
}

TEST(DebugFileLine, WithoutMetadataEndsInMessageSpaceLineFeed) {
  // The space after the message is written even when no metadata follows, so it is part of the
  // format.
  EXPECT_EQ(debugFileLine(kTime, LogLevel::warning, "ZX4AudioEngine", "Done", {}),
            "[2025-12-13T18:20:00.123Z] [warning] [ZX4AudioEngine] Done \n");
}

TEST(DebugFileLine, ControlCharactersCannotForgeALine) {
  const std::string line =
      debugFileLine(kTime, LogLevel::error, "ZX4AudioEngine",
                    "name\n[2025-01-01T00:00:00.000Z] [info] [x] forged",
                    {{"path\r\n", std::string("a\tb\x1b[31m\x7f")}});
  EXPECT_EQ(line,
            "[2025-12-13T18:20:00.123Z] [error] [ZX4AudioEngine] "
            "name\\n[2025-01-01T00:00:00.000Z] [info] [x] forged path\\r\\n=a\\tb\\x1b[31m\\x7f\n");
  // The first line feed is the final character, so the record is one line.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

TEST(StandardErrorLine, SortsMetadataAndCarriesTheLabel) {
  const std::string line = standardErrorLine(kTime, LogLevel::debug, "zx4.server", "ZX4AudioEngine",
                                             "hello\nworld", {{"b", "2"}, {"a", "1"}});
  // Here the metadata comes before the module and message, sorted by key: b was given first but a
  // is written first.
  EXPECT_NE(line.find(" debug zx4.server : a=1 b=2 [ZX4AudioEngine] hello\\nworld\n"),
            std::string::npos)
      << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

TEST(LogField, ValuesTakeTheirTextForm) {
  EXPECT_EQ(LogField("n", 3).value, "3");
  EXPECT_EQ(LogField("f", 0.5).value, "0.5");
  EXPECT_EQ(LogField("b", true).value, "true");
  EXPECT_EQ(LogField("s", std::string_view("x")).value, "x");
}

}  // namespace
}  // namespace zx4

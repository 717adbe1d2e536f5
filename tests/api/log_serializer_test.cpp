/*
 * Pins the exact JSON text written for log entries: a single entry with its keys in fixed order,
 * the bare array, and the batch object wrapped round that array. A helper fixes the time, level
 * and module, so the cases vary only id, message and metadata. The list expectations are composed
 * from the single-entry serializer, so the literal in the first test carries the entry format for
 * them too.
 */
#include "api/serializers/log_serializer.hpp"

#include <gtest/gtest.h>

namespace zx4 {
namespace {

LogEntry entry(std::uint64_t id, std::string message, LogEntryMetadata metadata = {}) {
  LogEntry result;
  // Milliseconds since the Unix epoch: the last three digits must come back as the .123 of the UTC
  // text.
  result.timestamp = SystemTime(std::chrono::milliseconds(1'765'650'000'123));
  result.level = "warning";
  result.module = "ZX4AudioEngine";
  result.message = std::move(message);
  result.metadata = std::move(metadata);
  result.id = id;
  return result;
}

TEST(LogSerializer, WritesTheSixKeysInOrder) {
  EXPECT_EQ(JSONSerializer::serializeLogEntry(entry(7, "Line\none", {{"trackId", "3"}, {"error", "a\"b"}})),
            R"({"id":7,"ts":"2025-12-13T18:20:00.123Z","level":"warning","module":"ZX4AudioEngine",)"
            R"("msg":"Line\none","meta":{"trackId":"3","error":"a\"b"}})");
}

TEST(LogSerializer, NoMetadataIsAnEmptyObjectAndKeysAreEscaped) {
  EXPECT_NE(JSONSerializer::serializeLogEntry(entry(1, "x")).find(R"("meta":{}})"), std::string::npos);
  EXPECT_NE(JSONSerializer::serializeLogEntry(entry(1, "x", {{"k\"", "v"}})).find(R"("meta":{"k\"":"v"}})"),
            std::string::npos);
}

TEST(LogSerializer, ListAndBatchShareTheArray) {
  EXPECT_EQ(JSONSerializer::serializeLogs({}), "[]");
  EXPECT_EQ(JSONSerializer::serializeLogBatch({}), R"({"type":"logs","entries":[]})");
  const std::vector<LogEntry> entries{entry(1, "a"), entry(2, "b")};
  const auto list = JSONSerializer::serializeLogs(entries);
  EXPECT_EQ(list, "[" + JSONSerializer::serializeLogEntry(entries[0]) + "," +
                      JSONSerializer::serializeLogEntry(entries[1]) + "]");
  EXPECT_EQ(JSONSerializer::serializeLogBatch(entries), R"({"type":"logs","entries":)" + list + "}");
}

}  // namespace
}  // namespace zx4

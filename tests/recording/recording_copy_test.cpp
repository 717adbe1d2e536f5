/*
 * Checks the holder of one copy's writer and status, without opening a file. A writer and its
 * status are set together by a replace, which hands back the previous writer, and a take empties
 * the holder again. The copy's role fixes how it is named in logs and which ring consumer it is.
 */
#include "recording/recording_copy.hpp"

#include <gtest/gtest.h>

#include "recording/wav_writer.hpp"

namespace zx4 {
namespace {

TEST(RecordingCopy, SlotsAreReplacedAloneAndTaken) {
  RecordingCopy primaryCopy(CopyRole::primary, 7, AudioFileFormat::wav, "/primary", 1024);
  RecordingCopy secondaryCopy(CopyRole::secondary, 7, std::nullopt, "/secondary", 1024);
  EXPECT_EQ(primaryCopy.writer(), nullptr);
  EXPECT_EQ(primaryCopy.status(), WriterStatus::idle());

  auto primary = std::make_shared<WAVWriter>();
  auto secondary = std::make_shared<WAVWriter>();
  primaryCopy.replace(primary, WriterStatus::recording());
  secondaryCopy.replace(secondary, WriterStatus::overrun());

  // The secondary's replace returns the writer it held and must leave the primary's writer and
  // status untouched.
  EXPECT_EQ(secondaryCopy.replace(nullptr, WriterStatus::idle()), secondary);
  EXPECT_EQ(primaryCopy.writer(), primary);
  EXPECT_EQ(primaryCopy.status(), WriterStatus::recording());

  // Putting the same writer in again is how its status alone is changed.
  secondaryCopy.replace(secondary, WriterStatus::error("Write failed: x"));
  EXPECT_EQ(secondaryCopy.status(), WriterStatus::error("Write failed: x"));
  EXPECT_EQ(primaryCopy.take(), primary);
  EXPECT_EQ(secondaryCopy.take(), secondary);
  EXPECT_EQ(secondaryCopy.status(), WriterStatus::idle());
  // A second take finds nothing and gives null, with the status still idle.
  EXPECT_EQ(primaryCopy.take(), nullptr);
  EXPECT_EQ(secondaryCopy.take(), nullptr);
  EXPECT_EQ(primaryCopy.status(), WriterStatus::idle());
  // Errors compare by their message too, so the status checks above also prove the text.
  EXPECT_NE(WriterStatus::error("a"), WriterStatus::error("b"));
}

// Log records and the ring name each copy by its role.
TEST(RecordingCopy, ItsRoleGivesItsNameItsLogFieldAndItsRingConsumer) {
  struct Row {
    CopyRole role;
    std::string name;
    std::string fieldValue;
    std::uint32_t consumer;
  };
  const Row rows[] = {{CopyRole::primary, "Primary", "true", 0}, {CopyRole::secondary, "Secondary", "false", 1}};
  for (const Row& row : rows) {
    const RecordingCopy copy(row.role, 7, AudioFileFormat::wav, "/folder", 1024);
    EXPECT_EQ(copy.name(), row.name);
    EXPECT_EQ(copy.roleField().key, "isPrimary");
    EXPECT_EQ(copy.roleField().value, row.fieldValue);
    EXPECT_EQ(copy.consumer(), row.consumer);
  }
}

}  // namespace
}  // namespace zx4

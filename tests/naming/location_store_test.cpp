// The location registry's changes: the defaults of a first start, names
// refused among siblings, updates and moves, loops refused or left by hand,
// deletes in cascade, each refusal's status, and concurrent changes taken
// one at a time.

#include "naming/location_store.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <fstream>
#include <future>
#include <thread>

#include "common/logging/log.hpp"
#include "common/logging/log_buffer.hpp"
#include "naming/location_tree.hpp"
#include "location_store_support.hpp"
#include "naming_test_support.hpp"
#include "settings/held_file_io.hpp"
#include "support/failing_file_io.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_log_sinks.hpp"

namespace zx4 {
namespace {

TEST_F(LocationStoreTest, FirstStartWritesTheDefaults) {
  EXPECT_EQ(store.storagePath(), file());
  // No file exists yet, so loading writes one; the parse below reads it back without the store.
  run(store.load());
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(onStrand([&] { return store.convention(); }), LocationConvention::defaultConvention());
  const auto saved = parseLocationsFile(readText(file()));
  EXPECT_EQ(saved.version, 1);
  EXPECT_EQ(saved.convention.pattern(), "{location}-{sublocation}");
  EXPECT_TRUE(saved.locations.empty());
}

TEST_F(LocationStoreTest, RoundTripsTheRegistryAndTheConvention) {
  run(store.load());
  // Sort orders differ from the order of adding, to tell the two apart. The file keeps Studio,
  // Booth, Hall, while all() sorts without regard to level: Booth (1), Hall (1), Studio (2). Booth
  // precedes Hall because it was added first.
  const auto studio = node("Studio", std::nullopt, 2, "S");
  const auto booth = node("Booth", studio.id, 1, "B");
  const auto hall = node("Hall", std::nullopt, 1, "H");
  run(store.add(studio));
  run(store.add(booth));
  run(store.add(hall));
  // Built with older tokens, which the constructor rewrites, so the reloaded pattern reads
  // {sublocation}.{location}.
  run(store.setConvention(LocationConvention("{room}.{site}")));

  LocationStore again(runtime.blocking(), file());
  run(again.load());
  const auto stored = parseLocationsFile(readText(file())).locations;
  EXPECT_EQ(stored, (std::vector<Location>{studio, booth, hall}));
  EXPECT_EQ(onStrand([&] { return again.all(); }), (std::vector<Location>{booth, hall, studio}));
  EXPECT_EQ(onStrand([&] { return again.tree(); }),
            (std::vector<LocationTree>{{hall, {}}, {studio, {{booth, {}}}}}));
  EXPECT_EQ(onStrand([&] { return again.topLevel(); }), (std::vector<Location>{hall, studio}));
  EXPECT_EQ(onStrand([&] { return again.get(booth.id); }), booth);
  EXPECT_EQ(onStrand([&] { return again.convention().pattern(); }), "{sublocation}.{location}");
}

TEST_F(LocationStoreTest, RefusesDuplicateSiblingNamesWithTheirPath) {
  run(store.load());
  const auto studio = node("Studio");
  run(store.add(studio));
  run(store.add(node("Booth", studio.id)));
  run(store.add(node("Caf\u00e9")));

  struct Case {
    Location location;
    std::string message;
  };
  const auto missing = UUID::random();
  // Names are compared by canonical text: the decomposed accent collides with the composed one
  // stored above, and the message repeats the spelling asked for. A missing parent is reported by
  // its id.
  const std::vector<Case> refused{
      {node("Studio"), "Location path already exists: Studio"},
      {node("Booth", studio.id), "Location path already exists: Studio/Booth"},
      {node("Cafe\u0301"), "Location path already exists: Cafe\u0301"},
      {node("Booth", missing), "Parent location not found: " + missing.text()},
  };
  for (const auto& [location, message] : refused) {
    EXPECT_EQ(failure(store.add(location)).message, message);
  }
  run(store.add(node("Booth")));              // another parent
  run(store.add(node("studio")));             // letter case differs
  run(store.add(node("Studio", studio.id)));  // under Studio, not beside it
  // Three nodes from the start and the three just accepted; the four refusals left nothing behind.
  EXPECT_EQ(names().size(), 6u);
}

TEST_F(LocationStoreTest, UpdatesInPlaceAndChecksNamesOnlyWhenTheyMove) {
  // Two top-level nodes named alike can only come from a hand-edited file.
  const auto first = node("Studio");
  const auto second = node("Studio");
  const auto hall = node("Hall");
  LocationsFile handEdited;
  handEdited.locations = {first, second, hall};
  writeText(file(), encodeLocationsFile(handEdited));
  run(store.load());

  // Name and parent are unchanged, so the update passes although a sibling has the same name. A
  // sort order of -1 does not move the record in the file: it stays second.
  auto recoded = second;
  recoded.code = "S2";
  recoded.sortOrder = -1;
  run(store.update(recoded));
  EXPECT_EQ(parseLocationsFile(readText(file())).locations,
            (std::vector<Location>{first, recoded, hall}));

  auto renamed = hall;
  renamed.name = "Studio";
  EXPECT_EQ(failure(store.update(renamed)).message,
            std::string("Location path already exists: Studio"));
  const auto unknown = node("Nowhere");
  EXPECT_EQ(failure(store.update(unknown)).message, "Location not found: " + unknown.id.text());
  // Asking for a cascade does not turn an unknown id into a silent success.
  EXPECT_EQ(failure(store.remove(unknown.id, true)).message,
            "Location not found: " + unknown.id.text());
}

TEST_F(LocationStoreTest, RefusesAParentThatWouldCloseALoop) {
  run(store.load());
  const auto studio = node("Studio");
  const auto booth = node("Booth", studio.id);
  const auto corner = node("Corner", booth.id);
  for (const auto& location : {studio, booth, corner}) run(store.add(location));

  // Studio under itself is the shortest loop; under Corner the parent links would run Studio,
  // Corner, Booth, Studio. Refusing the second takes a walk beyond the direct parent.
  for (const auto& parent : {studio.id, corner.id}) {
    auto looped = studio;
    looped.parentId = parent;
    const auto error = failure(store.update(looped));
    EXPECT_EQ(error.kind, LocationStoreErrorCase::cyclicParent);
  }
  // A move within the same tree is allowed when it closes no loop: the path goes from
  // Studio/Booth/Corner to Studio/Corner.
  auto moved = corner;
  moved.parentId = studio.id;
  run(store.update(moved));
  EXPECT_EQ(onStrand([&] { return namePath(store.all(), corner.id); }), "Studio/Corner");
}

TEST_F(LocationStoreTest, DeletesInCascadeChildrenFirst) {
  // The order of deletion is read from the log below, so the level is set to debug before anything
  // is deleted.
  test::configureTestLogging(LogLevel::debug, std::nullopt);
  run(store.load());
  const auto studio = node("Studio");
  const auto booth = node("Booth", studio.id);
  const auto control = node("Control", studio.id);
  const auto corner = node("Corner", booth.id);
  const auto hall = node("Hall");
  for (const auto& location : {studio, booth, control, corner, hall}) run(store.add(location));

  EXPECT_EQ(failure(store.remove(studio.id, false)).message,
            "Cannot delete location with children: " + studio.id.text());
  EXPECT_EQ(names().size(), 5u);

  // Marks the end of the log so far, so that what is collected below comes from the cascade.
  const auto before = test::logRing().lastId();
  run(store.remove(studio.id, true));
  EXPECT_EQ(names(), (std::vector<std::string>{"Hall"}));
  EXPECT_EQ(parseLocationsFile(readText(file())).locations, (std::vector<Location>{hall}));

  std::vector<std::string> deleted;
  for (const auto& entry : test::logRing().getLogsSince(before, 100)) {
    // The prefix is 18 characters long, so substr(18) leaves the bare id.
    if (entry.message.starts_with("Deleted location: "))
      deleted.push_back(entry.message.substr(18));
  }
  // A node comes after its whole subtree: Corner, Booth, Control, and Studio last. Booth precedes
  // Control since both have sort order 0 and Booth was added first.
  EXPECT_EQ(deleted, (std::vector<std::string>{corner.id.text(), booth.id.text(), control.id.text(),
                                               studio.id.text()}));
}

TEST(LocationStoreErrorTest, EachRefusalStatesItsStatus) {
  const auto id = UUID::random();
  // 409 goes to requests that clash with what is stored, 404 to an unknown id, 400 to a parent
  // that cannot be used, 500 to a failed save.
  const std::vector<std::pair<LocationStoreError, int>> cases{
      {LocationStoreError::duplicatePath("Studio/Booth"), 409},
      {LocationStoreError::notFound(id), 404},
      {LocationStoreError::invalidParent(id), 400},
      {LocationStoreError::cannotDeleteWithChildren(id), 409},
      {LocationStoreError::ioError("Failed to save locations: disk full"), 500},
      {LocationStoreError::cyclicParent(id, id), 400},
  };
  for (const auto& [error, status] : cases) EXPECT_EQ(error.httpStatus().code, status) << error.what();
}

TEST_F(LocationStoreTest, TakesConcurrentChangesOneAtATime) {
  run(store.load());
  constexpr int kChanges = 20;
  std::vector<std::future<void>> pending;
  // The adds are spawned without waiting for one another. If two started from the same registry,
  // the later save would drop the other's node and the count would fall below 20. The names N0 to
  // N19 are distinct, so none is refused as a duplicate.
  for (int i = 0; i < kChanges; ++i) {
    pending.push_back(asio::co_spawn(runtime.control(), store.add(node("N" + std::to_string(i))),
                                     asio::use_future));
  }
  for (auto& change : pending) change.get();
  EXPECT_EQ(names().size(), static_cast<std::size_t>(kChanges));
  EXPECT_EQ(parseLocationsFile(readText(file())).locations.size(),
            static_cast<std::size_t>(kChanges));
}

TEST_F(LocationStoreTest, HandEditedLoopsStayDeletable) {
  auto self = node("Self");
  self.parentId = self.id;
  auto c = node("C");
  auto d = node("D", c.id);
  // The loop is closed last, since D's id must exist before C can point at it.
  c.parentId = d.id;
  LocationsFile handEdited;
  handEdited.locations = {self, c, d};
  writeText(file(), encodeLocationsFile(handEdited));
  run(store.load());

  // None of the three is top-level, so the tree has no root to start from, though the nodes are in
  // the registry.
  EXPECT_TRUE(onStrand([&] { return store.tree(); }).empty());
  // The cascade from C reaches D, whose child is C again; it must stop there, and removes both.
  run(store.remove(c.id, true));
  EXPECT_EQ(names(), (std::vector<std::string>{"Self"}));
  // Self is its own child, yet it can be deleted without a cascade: a node does not count among
  // the children that block its removal.
  run(store.remove(self.id, false));
  EXPECT_TRUE(names().empty());
}

}  // namespace
}  // namespace zx4

/*
 * Keeps the views in memory and rewrites "views.json" as a whole on each change. Loading, adding,
 * renaming and removing each take a turn and hold it across the awaited save, so changes follow
 * one another. A change is checked, applied to the list in memory and then passed to commit(),
 * which puts the former list back if the save fails. load() has to come first, since a change made
 * before it would save a list without the stored views.
 */
#include "settings/track_view_store.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "common/logging/log.hpp"
#include "common/text/unicode_text.hpp"

namespace zx4 {
namespace {

// The filter's texts, once cleaned, are stored as the request gave them.
void requirePrintableFilter(const TrackViewFilter& filter) {
  // Each list is paired with its key so that the error can name the field; pointers avoid copying
  // the lists.
  const std::pair<std::string_view, const std::vector<std::string>*> lists[] = {
      {"locations", &filter.locations}, {"languages", &filter.languages}, {"states", &filter.states}};
  for (const auto& [field, entries] : lists) {
    for (const auto& entry : *entries) {
      if (UnicodeText::hasControlCharacter(entry)) throw TrackViewStoreError::controlCharacters(field);
    }
  }
  if (UnicodeText::hasControlCharacter(filter.search)) throw TrackViewStoreError::controlCharacters("search");
}

}  // namespace

TrackViewStore::TrackViewStore(BlockingPool& blocking, std::optional<std::filesystem::path> filePath,
                               std::shared_ptr<StoreFileIO> io)
    : store_(blocking, filePath.value_or(stateFilePath("views.json")), TrackViewsFile{}, decodeTrackViewsFile,
             encodeTrackViewsFile, std::move(io)) {}

boost::asio::awaitable<void> TrackViewStore::load() {
  const auto turn = co_await changes_.enter();
  JSONStore<TrackViewsFile>::Loaded loaded;
  try {
    // read() is used because it also tells whether a file was there. A file holding an empty list
    // is therefore respected, and only a missing file leads to the shipped views.
    loaded = co_await store_.read();
  } catch (const std::exception& error) {
    throw TrackViewStoreError::ioError(std::string("Failed to load views: ") + error.what());
  }
  // Reached only after a successful read, so a failed load leaves the list in memory as it was.
  views_ = std::move(loaded.record.views);
  const std::string path = store_.filePath().string();
  if (loaded.fromFile) {
    Log::settings().info("Loaded " + std::to_string(views_.size()) + " views from " + path);
    co_return;
  }
  views_ = TrackView::shipped();
  co_await save();  // a failure keeps the shipped views: they are what a missing file means
  Log::settings().info("Seeded " + std::to_string(views_.size()) + " shipped views in " + path);
}

// Composes each name once, ahead of the sort, instead of at every comparison. Orders and names (1,
// "B"), (0, "Z"), (1, "A") come out as Z, A, B; full ties keep their stored order. The pointers
// stay valid because nothing changes views_ before the copies are made.
std::vector<TrackView> TrackViewStore::all() const {
  struct Keyed {
    std::int64_t sortOrder;
    std::string composedName;
    const TrackView* view;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(views_.size());
  for (const auto& view : views_) keyed.push_back({view.sortOrder, UnicodeText::composed(view.name), &view});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.sortOrder != b.sortOrder) return a.sortOrder < b.sortOrder;
    return a.composedName < b.composedName;  // UTF-8 byte order is code point order
  });
  std::vector<TrackView> sorted;
  sorted.reserve(keyed.size());
  for (const auto& entry : keyed) sorted.push_back(*entry.view);
  return sorted;
}

boost::asio::awaitable<TrackView> TrackViewStore::add(std::string name, TrackViewFilter filter) {
  const auto turn = co_await changes_.enter();
  // Checked while holding the turn, so two simultaneous requests cannot both find the same name
  // free. A throw here or in the filter check comes before any change to the list.
  const std::string trimmed = checkedName(name, std::nullopt);
  TrackViewFilter cleaned = filter.cleanedCopy();
  requirePrintableFilter(cleaned);
  std::int64_t sortOrder = 0;
  if (!views_.empty()) {
    // The maximum is searched for because the list is not kept sorted: orders 3, 0, 1 give the new
    // view 4, and an empty list gives 0.
    const auto largest = std::max_element(views_.begin(), views_.end(), [](const auto& a, const auto& b) {
                           return a.sortOrder < b.sortOrder;
                         })->sortOrder;
    // A hand-edited file may already hold the largest value: it is reused.
    sortOrder = largest == std::numeric_limits<std::int64_t>::max() ? largest : largest + 1;
  }
  TrackView view{UUID::random(), trimmed, std::move(cleaned), sortOrder};
  auto previous = views_;
  views_.push_back(view);
  co_await commit(std::move(previous));
  Log::settings().info("Added view: " + view.name);
  co_return view;
}

boost::asio::awaitable<TrackView> TrackViewStore::rename(UUID id, std::string name) {
  const auto turn = co_await changes_.enter();
  const auto found = find(id);
  if (found == views_.end()) throw TrackViewStoreError::notFound(id);
  // Its own id is excepted, so a view can be renamed to the same name in different case.
  const std::string trimmed = checkedName(name, id);
  auto previous = views_;
  found->name = trimmed;
  // Copied before the await, so the result does not depend on the iterator afterwards.
  const TrackView renamed = *found;
  co_await commit(std::move(previous));
  Log::settings().info("Renamed view: " + renamed.name);
  co_return renamed;
}

boost::asio::awaitable<void> TrackViewStore::remove(UUID id) {
  const auto turn = co_await changes_.enter();
  const auto found = find(id);
  if (found == views_.end()) throw TrackViewStoreError::notFound(id);
  // Copied for the log line, because the erase below destroys the view it belongs to.
  const std::string name = found->name;
  auto previous = views_;
  // Removes every view with this id, should a file hold it twice, whereas find() stops at the
  // first.
  std::erase_if(views_, [&](const TrackView& view) { return view.id == id; });
  co_await commit(std::move(previous));
  Log::settings().info("Deleted view: " + name);
}

// Returns the trimmed name to store, or throws at the first failed check. Uniqueness ignores case,
// so "tout" is refused while "Tout" exists.
std::string TrackViewStore::checkedName(const std::string& name, const std::optional<UUID>& except) const {
  std::string trimmed = UnicodeText::trimmed(name);
  if (trimmed.empty()) throw TrackViewStoreError::emptyName();
  // Checked once trimmed: white space at either end is dropped, not refused.
  if (UnicodeText::hasControlCharacter(trimmed)) throw TrackViewStoreError::controlCharacters("name");
  for (const auto& view : views_) {
    if (except && view.id == *except) continue;
    if (UnicodeText::equalIgnoringCase(view.name, trimmed)) throw TrackViewStoreError::duplicateName(trimmed);
  }
  return trimmed;
}

std::vector<TrackView>::iterator TrackViewStore::find(const UUID& id) {
  return std::find_if(views_.begin(), views_.end(), [&](const TrackView& view) { return view.id == id; });
}

// Does not touch views_ on failure; undoing a change is the task of commit().
boost::asio::awaitable<void> TrackViewStore::save() {
  try {
    const TrackViewsFile file{1, views_};
    co_await store_.save(file);
  } catch (const std::exception& error) {
    throw TrackViewStoreError::ioError(std::string("Failed to save views: ") + error.what());
  }
  Log::settings().debug("Saved " + std::to_string(views_.size()) + " views to " + store_.filePath().string());
}

// The caller has already changed views_, so all() shows the new list while the save is running.
// Any exception restores the former list and is passed on, which keeps memory in line with the
// last saved state.
boost::asio::awaitable<void> TrackViewStore::commit(std::vector<TrackView> previous) {
  try {
    co_await save();
  } catch (...) {
    views_ = std::move(previous);
    throw;
  }
}

}  // namespace zx4

#pragma once
// The saved track views and their file "views.json". A fresh installation is
// seeded with the shipped views. Runs on the control strand; the file is written
// on the blocking pool, one change at a time.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/json_store.hpp"
#include "settings/track_view.hpp"
#include "settings/track_view_store_error.hpp"

namespace zx4 {

class TrackViewStore {
 public:
  // No path: "views.json" in the state directory. No file work here.
  explicit TrackViewStore(BlockingPool& blocking, std::optional<std::filesystem::path> filePath = {},
                          std::shared_ptr<StoreFileIO> io = systemStoreFileIO());

  // Reads the file, or seeds and writes the shipped views when there is none.
  boost::asio::awaitable<void> load();
  // Sorted by sortOrder, then by name (code points of the composed form).
  std::vector<TrackView> all() const;
  boost::asio::awaitable<TrackView> add(std::string name, TrackViewFilter filter);
  boost::asio::awaitable<TrackView> rename(UUID id, std::string name);
  boost::asio::awaitable<void> remove(UUID id);

 private:
  // The trimmed name, or emptyName / duplicateName; `except` is the view
  // being renamed.
  std::string checkedName(const std::string& name, const std::optional<UUID>& except) const;
  std::vector<TrackView>::iterator find(const UUID& id);
  boost::asio::awaitable<void> save();
  // Saves, or puts `previous` back and raises the save's error.
  boost::asio::awaitable<void> commit(std::vector<TrackView> previous);

  std::vector<TrackView> views_;
  JSONStore<TrackViewsFile> store_;
  // Held by each load and change from its first look at the views to the
  // end of its save, so that a failed save puts back only its own change.
  SerialGate changes_;
};

}  // namespace zx4

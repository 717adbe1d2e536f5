#pragma once
// The hardware labels of both sides and their file "hw-labels.json". Names
// are unique across both sides, channel indices within each side. Runs on
// the control strand; the file is written on the blocking pool, one change
// at a time.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/typed_error.hpp"
#include "settings/hw_label.hpp"
#include "settings/json_store.hpp"

namespace zx4 {

// The whole content of "hw-labels.json".
struct HWLabelsFile {
  std::int64_t version = 1;
  std::vector<HWLabel> inputs;
  std::vector<HWLabel> outputs;

  friend bool operator==(const HWLabelsFile&, const HWLabelsFile&) = default;
};

HWLabelsFile decodeHWLabelsFile(const nlohmann::json& document);
JSONNode encodeHWLabelsFile(const HWLabelsFile& file);

enum class HWLabelStoreErrorCase { duplicateName, duplicateHWIndex, notFound, ioError };

class HWLabelStoreError : public TypedError<HWLabelStoreErrorCase> {
 public:
  static HWLabelStoreError duplicateName(const std::string& name) {
    return {HWLabelStoreErrorCase::duplicateName, "HW label name already exists: " + name};
  }
  static HWLabelStoreError duplicateHWIndex(HWType side, std::uint16_t index) {
    return {HWLabelStoreErrorCase::duplicateHWIndex,
            "HW " + std::string(hwTypeText(side)) + " index " + std::to_string(index) + " already has a label"};
  }
  static HWLabelStoreError notFound(const UUID& id) {
    return {HWLabelStoreErrorCase::notFound, "HW label not found: " + id.text()};
  }
  static HWLabelStoreError ioError(const std::string& message) {
    return {HWLabelStoreErrorCase::ioError, "IO error: " + message};
  }

  // Clashes are conflicts, an unknown id finds nothing, a file that cannot
  // be read or written is the system's own failure.
  HTTPStatus httpStatus() const noexcept override {
    switch (kind()) {
      case HWLabelStoreErrorCase::duplicateName:
      case HWLabelStoreErrorCase::duplicateHWIndex:
        return HTTPStatuses::conflict;
      case HWLabelStoreErrorCase::notFound:
        return HTTPStatuses::notFound;
      case HWLabelStoreErrorCase::ioError:
        return HTTPStatuses::internalServerError;
    }
    return HTTPStatuses::internalServerError;
  }

 private:
  using TypedError::TypedError;
};

class HWLabelStore {
 public:
  // No path: "hw-labels.json" in the state directory. No file work here.
  explicit HWLabelStore(BlockingPool& blocking, std::optional<std::filesystem::path> filePath = {},
                        std::shared_ptr<StoreFileIO> io = systemStoreFileIO());

  // Reads both lists as they stand; writes an empty file when there is none.
  boost::asio::awaitable<void> load();
  boost::asio::awaitable<void> reload();

  // Copies sorted by hwIndex; equal indices keep their stored order.
  std::vector<HWLabel> allInputs() const;
  std::vector<HWLabel> allOutputs() const;
  // Inputs are searched first.
  std::optional<HWLabel> get(const UUID& id) const;

  boost::asio::awaitable<void> add(HWLabel label);
  // Every label is checked against the store and the ones before it in
  // `labels` first; then all are added with one save. Any clash or a failed
  // save leaves both lists as they were.
  boost::asio::awaitable<void> addAll(std::vector<HWLabel> labels);
  // Replaces the label with the same id in place; it never changes list.
  boost::asio::awaitable<void> update(HWLabel label);
  boost::asio::awaitable<void> remove(UUID id);
  // Both lists wholesale, without any rule.
  boost::asio::awaitable<void> replaceAll(std::vector<HWLabel> inputs, std::vector<HWLabel> outputs);

 private:
  std::vector<HWLabel>& listOf(HWType side) { return side == HWType::input ? inputs_ : outputs_; }
  boost::asio::awaitable<void> save();
  // Saves, or puts both lists back and raises the save's error.
  boost::asio::awaitable<void> commit(std::vector<HWLabel> previousInputs, std::vector<HWLabel> previousOutputs);

  std::vector<HWLabel> inputs_;
  std::vector<HWLabel> outputs_;
  JSONStore<HWLabelsFile> store_;
  // Held by each load and change from its first look at the lists to the
  // end of its save, so that a failed save puts back only its own change.
  SerialGate changes_;
};

}  // namespace zx4

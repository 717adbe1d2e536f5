/*
 * Holds the input and output labels in memory and rewrites one file with both lists on a change. A
 * change enters the gate, checks the rules it has, keeps the old lists, edits the members and
 * hands the old lists to commit(), which saves and puts them back if that fails. The gate stays
 * held through the save; otherwise a second change could slip in during the wait and be lost when
 * the first is rolled back. The reading methods do not enter the gate, so they can show a change
 * whose save is still running.
 */
#include "settings/hw_label_store.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "common/logging/log.hpp"
#include "common/text/unicode_text.hpp"
#include "settings/json_read.hpp"

namespace zx4 {
namespace {

// The key must hold an array, though it may be empty; a missing or null key throws as well. One
// bad label fails the whole call, so no partial list is returned.
std::vector<HWLabel> decodeList(const nlohmann::json& object, std::string_view key) {
  const auto& list = JSONRead::required(object, key);
  if (!list.is_array()) throw JSONDecodeError("Value of \"" + std::string(key) + "\" is not an array");
  std::vector<HWLabel> labels;
  for (const auto& label : list) labels.push_back(decodeHWLabel(label));
  return labels;
}

JSONNode encodeList(const std::vector<HWLabel>& labels) {
  JSONNode list = JSONNode::array();
  for (const auto& label : labels) list.push(encodeHWLabel(label));
  return list;
}

// Takes the labels by value, so sorting leaves the stored order of the member lists alone.
std::vector<HWLabel> sortedByIndex(std::vector<HWLabel> labels) {
  std::stable_sort(labels.begin(), labels.end(), [](const HWLabel& a, const HWLabel& b) { return a.hwIndex < b.hwIndex; });
  return labels;
}

// Compares by canonical equivalence, not by bytes: "é" as one code point and as "e" with a
// combining accent are the same name. `except` lets a label that is being updated ignore itself.
bool hasName(const std::vector<HWLabel>& labels, const std::string& name, const UUID* except = nullptr) {
  return std::any_of(labels.begin(), labels.end(), [&](const HWLabel& label) {
    return (except == nullptr || label.id != *except) && UnicodeText::canonicallyEqual(label.name, name);
  });
}

bool hasIndex(const std::vector<HWLabel>& labels, std::uint16_t index, const UUID* except = nullptr) {
  return std::any_of(labels.begin(), labels.end(), [&](const HWLabel& label) {
    return (except == nullptr || label.id != *except) && label.hwIndex == index;
  });
}

std::vector<HWLabel>::iterator findId(std::vector<HWLabel>& labels, const UUID& id) {
  return std::find_if(labels.begin(), labels.end(), [&](const HWLabel& label) { return label.id == id; });
}

}  // namespace

HWLabelsFile decodeHWLabelsFile(const nlohmann::json& document) {
  const auto& object = JSONRead::object(document, "labels file");
  HWLabelsFile file;
  file.version = JSONRead::requiredInteger<std::int64_t>(object, "version");
  file.inputs = decodeList(object, "inputs");
  file.outputs = decodeList(object, "outputs");
  return file;
}

JSONNode encodeHWLabelsFile(const HWLabelsFile& file) {
  JSONNode object = JSONNode::object();
  object.set("version", file.version).set("inputs", encodeList(file.inputs)).set("outputs", encodeList(file.outputs));
  return object;
}

HWLabelStore::HWLabelStore(BlockingPool& blocking, std::optional<std::filesystem::path> filePath,
                           std::shared_ptr<StoreFileIO> io)
    : store_(blocking, filePath.value_or(stateFilePath("hw-labels.json")), HWLabelsFile{}, decodeHWLabelsFile,
             encodeHWLabelsFile, std::move(io)) {}

boost::asio::awaitable<void> HWLabelStore::load() {
  const auto turn = co_await changes_.enter();
  JSONStore<HWLabelsFile>::Loaded loaded;
  try {
    // The members are replaced only after this succeeds, so a failed read leaves both lists
    // untouched.
    loaded = co_await store_.read();
  } catch (const std::exception& error) {
    throw HWLabelStoreError::ioError(std::string("Failed to load HW labels: ") + error.what());
  }
  // Both lists change with no suspension in between, so no other coroutine on the strand sees new
  // inputs beside old outputs.
  auto previousInputs = std::exchange(inputs_, std::move(loaded.record.inputs));
  auto previousOutputs = std::exchange(outputs_, std::move(loaded.record.outputs));
  Log::settings().info("Loaded " + std::to_string(inputs_.size()) + " input labels and " +
                       std::to_string(outputs_.size()) + " output labels from " + store_.filePath().string());
  // Without a file the record is the empty default, and it goes on to be written so that the file
  // exists afterwards.
  if (loaded.fromFile) co_return;
  // A file that cannot be written leaves the lists in memory as they were.
  try {
    co_await commit(std::move(previousInputs), std::move(previousOutputs));
  } catch (const std::exception& error) {
    throw HWLabelStoreError::ioError(std::string("Failed to load HW labels: ") + error.what());
  }
}

boost::asio::awaitable<void> HWLabelStore::reload() { co_await load(); }

std::vector<HWLabel> HWLabelStore::allInputs() const { return sortedByIndex(inputs_); }

std::vector<HWLabel> HWLabelStore::allOutputs() const { return sortedByIndex(outputs_); }

// Returns a copy, so the result stays valid when the lists change later.
std::optional<HWLabel> HWLabelStore::get(const UUID& id) const {
  for (const auto* list : {&inputs_, &outputs_}) {
    const auto found = std::find_if(list->begin(), list->end(), [&](const HWLabel& label) { return label.id == id; });
    if (found != list->end()) return *found;
  }
  return std::nullopt;
}

boost::asio::awaitable<void> HWLabelStore::add(HWLabel label) {
  const auto turn = co_await changes_.enter();
  // The name is looked up on both sides but the index only on the label's own. Input 3 and output
  // 3 can exist together, while an input and an output both named "Vox" cannot.
  if (hasName(inputs_, label.name) || hasName(outputs_, label.name)) throw HWLabelStoreError::duplicateName(label.name);
  auto& list = listOf(label.hwType);
  if (hasIndex(list, label.hwIndex)) throw HWLabelStoreError::duplicateHWIndex(label.hwType, label.hwIndex);
  // Taken before the push, because commit() needs the lists as they were. Both are copied although
  // one changes, since commit() restores the pair.
  auto previousInputs = inputs_;
  auto previousOutputs = outputs_;
  list.push_back(label);
  co_await commit(std::move(previousInputs), std::move(previousOutputs));
  Log::settings().info("Added HW label: " + label.name + " (" + std::string(hwTypeText(label.hwType)) + " " +
                       std::to_string(label.hwIndex) + ")");
  co_return;
}

boost::asio::awaitable<void> HWLabelStore::addAll(std::vector<HWLabel> labels) {
  const auto turn = co_await changes_.enter();
  if (labels.empty()) co_return;
  auto previousInputs = inputs_;
  auto previousOutputs = outputs_;
  // Each label meets the store's rules against everything added before it;
  // the first clash puts both lists back before anything was saved.
  for (const HWLabel& label : labels) {
    const bool nameTaken = hasName(inputs_, label.name) || hasName(outputs_, label.name);
    // Looked up only when the name is free, so a label that breaks both rules reports the name, as
    // in add(). With inputs 1, 2 and 1 in one call and all names free, the third clashes with the
    // first, and none of the three stays.
    const bool indexTaken = !nameTaken && hasIndex(listOf(label.hwType), label.hwIndex);
    if (nameTaken || indexTaken) {
      inputs_ = std::move(previousInputs);
      outputs_ = std::move(previousOutputs);
      if (nameTaken) throw HWLabelStoreError::duplicateName(label.name);
      throw HWLabelStoreError::duplicateHWIndex(label.hwType, label.hwIndex);
    }
    listOf(label.hwType).push_back(label);
  }
  co_await commit(std::move(previousInputs), std::move(previousOutputs));
  Log::settings().info("Added " + std::to_string(labels.size()) + " HW labels");
}

boost::asio::awaitable<void> HWLabelStore::update(HWLabel label) {
  const auto turn = co_await changes_.enter();
  // The list that holds the id decides the side, not label.hwType.
  HWType homeSide = HWType::input;
  auto found = findId(inputs_, label.id);
  if (found == inputs_.end()) {
    homeSide = HWType::output;
    found = findId(outputs_, label.id);
    if (found == outputs_.end()) throw HWLabelStoreError::notFound(label.id);
  }
  auto& home = listOf(homeSide);
  const auto& far = listOf(homeSide == HWType::input ? HWType::output : HWType::input);
  const HWLabel& old = *found;
  // Each rule is checked only when its field changes. Labels that already clash can come in
  // through load() or replaceAll(), and their other fields can still be edited.
  if (label.name != old.name && (hasName(home, label.name, &label.id) || hasName(far, label.name))) {
    throw HWLabelStoreError::duplicateName(label.name);
  }
  if (label.hwIndex != old.hwIndex && hasIndex(home, label.hwIndex, &label.id)) {
    throw HWLabelStoreError::duplicateHWIndex(homeSide, label.hwIndex);
  }
  const auto position = found - home.begin();
  auto previousInputs = inputs_;
  auto previousOutputs = outputs_;
  home[static_cast<std::size_t>(position)] = label;
  co_await commit(std::move(previousInputs), std::move(previousOutputs));
  Log::settings().info("Updated HW label: " + label.name);
  co_return;
}

boost::asio::awaitable<void> HWLabelStore::remove(UUID id) {
  const auto turn = co_await changes_.enter();
  auto* list = &inputs_;
  auto found = findId(inputs_, id);
  if (found == inputs_.end()) {
    list = &outputs_;
    found = findId(outputs_, id);
    if (found == outputs_.end()) throw HWLabelStoreError::notFound(id);
  }
  // Copied because erase() destroys the label, and the log line after the save still needs its
  // name. Copying the two lists below does not invalidate `found`.
  const std::string name = found->name;
  auto previousInputs = inputs_;
  auto previousOutputs = outputs_;
  list->erase(found);
  co_await commit(std::move(previousInputs), std::move(previousOutputs));
  Log::settings().info("Deleted HW label: " + name);
  co_return;
}

boost::asio::awaitable<void> HWLabelStore::replaceAll(std::vector<HWLabel> inputs, std::vector<HWLabel> outputs) {
  const auto turn = co_await changes_.enter();
  // The old lists are moved out rather than copied, as nothing of them remains in the new state.
  auto previousInputs = std::exchange(inputs_, std::move(inputs));
  auto previousOutputs = std::exchange(outputs_, std::move(outputs));
  co_await commit(std::move(previousInputs), std::move(previousOutputs));
  Log::settings().info("Replaced all HW labels: " + std::to_string(inputs_.size()) + " inputs, " +
                       std::to_string(outputs_.size()) + " outputs");
  co_return;
}

boost::asio::awaitable<void> HWLabelStore::save() {
  try {
    // A copy of both lists made before the wait, so the write does not depend on the members.
    const HWLabelsFile file{1, inputs_, outputs_};
    co_await store_.save(file);
  } catch (const std::exception& error) {
    throw HWLabelStoreError::ioError(std::string("Failed to save HW labels: ") + error.what());
  }
  Log::settings().debug("Saved " + std::to_string(inputs_.size()) + " input labels and " +
                        std::to_string(outputs_.size()) + " output labels to " + store_.filePath().string());
}

boost::asio::awaitable<void> HWLabelStore::commit(std::vector<HWLabel> previousInputs,
                                                  std::vector<HWLabel> previousOutputs) {
  try {
    co_await save();
  } catch (...) {
    // Runs while the calling change still holds the gate, so nothing but that change is undone.
    // The bare throw keeps the type and kind of the error from save().
    inputs_ = std::move(previousInputs);
    outputs_ = std::move(previousOutputs);
    throw;
  }
}

}  // namespace zx4

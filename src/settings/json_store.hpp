#pragma once
// The owner of one settings file: reads it into one record, or writes one
// record over it. Defaults on failure, versions and migrations belong to the
// store that owns it. Nothing is cached: every read goes to the disk.
//
// Data safety lives here, once for every store: the file is replaced
// atomically, and a file that exists but cannot be decoded is moved aside to
// "NAME.corrupt-<UTC stamp>" before anything may write that name; so is a
// file too large to be a settings file, without reading it. When that
// move fails, or the file exists but cannot be read, writes are refused until
// a later read succeeds, so an operator's file is never silently replaced.
//
// JSONFile is not thread-safe: one caller at a time, on any thread. JSONStore
// is called from the control strand and does every file operation on the
// blocking pool, one at a time in the order asked, so the strand never
// waits for the disk.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/runtime/blocking_pool.hpp"
#include "common/runtime/serial_gate.hpp"
#include "settings/json_node.hpp"
#include "settings/store_file_io.hpp"

namespace zx4 {

// "<state directory>/<fileName>", the state directory being ~/.zx4.
std::filesystem::path stateFilePath(std::string_view fileName);

// The untyped half of JSONStore.
class JSONFile {
 public:
  JSONFile(std::filesystem::path filePath, std::shared_ptr<StoreFileIO> io);

  const std::filesystem::path& filePath() const { return filePath_; }

  // Creates the folder when missing; false when there is no file; otherwise
  // parses the file and hands the document to `decode`. The first read
  // first removes the temporary files that saves interrupted by a kill
  // left beside the file. A document that does
  // not parse or decode, or a file over kMaxStoreFileBytes, is moved aside,
  // then reported as a JSONDecodeError.
  bool read(const std::function<void(const nlohmann::json&)>& decode);
  // While writes are refused, throws a sentence that names the file below
  // the engine's folder ("~/.zx4/NAME"), which answers may show; the log
  // line it writes keeps the full path.
  void write(const std::string& text);

 private:
  [[noreturn]] void moveAsideAndFail(const std::string& reason);

  std::filesystem::path filePath_;
  std::shared_ptr<StoreFileIO> io_;
  bool writesRefused_ = false;
  bool temporariesSwept_ = false;
};

template <typename Record>
class JSONStore {
 public:
  using Decoder = std::function<Record(const nlohmann::json&)>;
  using Encoder = std::function<JSONNode(const Record&)>;

  JSONStore(BlockingPool& blocking, std::filesystem::path filePath, Record defaultValue, Decoder decode,
            Encoder encode, std::shared_ptr<StoreFileIO> io = systemStoreFileIO())
      : blocking_(blocking),
        file_(std::move(filePath), std::move(io)),
        defaultValue_(std::move(defaultValue)),
        decode_(std::move(decode)),
        encode_(std::move(encode)) {}

  const std::filesystem::path& filePath() const { return file_.filePath(); }

  struct Loaded {
    Record record;          // the default value when there is no file
    bool fromFile = false;  // whether there was a file
  };

  // Whether the file is there is learnt by the same read on the blocking
  // pool: even that look at the disk stays off the strand.
  boost::asio::awaitable<Loaded> read() {
    const auto turn = co_await turns_.enter();
    Loaded loaded{defaultValue_};
    co_await blocking_.run([&] {
      loaded.fromFile = file_.read([&](const nlohmann::json& document) { loaded.record = decode_(document); });
    });
    co_return loaded;
  }

  // The stored record, or the default value when there is no file.
  boost::asio::awaitable<Record> load() {
    Loaded loaded = co_await read();
    co_return std::move(loaded.record);
  }

  // Encodes first, so that a record that cannot be encoded leaves the file
  // as it was; the caller resumes once the file is replaced and synced. The
  // encoding runs on the blocking pool too: a table of hundreds of tracks
  // takes the strand a millisecond or more to write out.
  boost::asio::awaitable<void> save(const Record& record) {
    const auto turn = co_await turns_.enter();
    co_await blocking_.run([&] {
      const std::string text = encode_(record).pretty();
      file_.write(text);
    });
  }

 private:
  BlockingPool& blocking_;
  // Used on the blocking pool, by one load or save at a time (the turns).
  JSONFile file_;
  SerialGate turns_;
  Record defaultValue_;
  Decoder decode_;
  Encoder encode_;
};

}  // namespace zx4

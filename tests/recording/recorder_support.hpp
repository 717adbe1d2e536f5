#pragma once
// What the recorder tests share: a clock that moves one second per file
// name, a steady clock the test steps, an index-coded signal that survives the PCM conversion exactly, a
// writer whose open and write can be held at a gate, a reader of the files
// written, and a way to await coroutines from the test thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/runtime/runtime.hpp"
#include "common/time/time_provider.hpp"
#include "file_bytes.hpp"
#include "recording/wav_writer.hpp"
#include "recording/writer_error.hpp"
#include "render/ringbuffer_spmc.hpp"
#include "settings/audio_file_format.hpp"

namespace zx4::test {

// Every name rendered one second after the previous one, from a fixed noon.
class SteppingClock final : public TimeProvider {
 public:
  SystemTime correctedNowSync() const override {
    return start_ + std::chrono::seconds(calls_.fetch_add(1, std::memory_order_relaxed));
  }

 private:
  SystemTime start_ = std::chrono::sys_days{std::chrono::year{2026} / 3 / 14} + std::chrono::hours(12);
  mutable std::atomic<std::int64_t> calls_{0};
};

// A steady clock that moves only when the test steps it: when a failed copy
// tries a new file.
class SteppedSteadyClock {
 public:
  std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ticks_.load(std::memory_order_relaxed)));
  }
  void advance(std::chrono::nanoseconds by) { ticks_.fetch_add(by.count(), std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> ticks_{0};
};

// Sample i carries the code i mod 2^(bits-2), offset by half a step so that
// scaling and truncation give back exactly that code.
inline float codedSample(std::uint64_t index, BitDepth depth) {
  const std::uint64_t period = depth == BitDepth::int16 ? (1u << 14) : (1u << 20);
  const double code = static_cast<double>(index % period) + 0.5;
  return static_cast<float>(code / fullScale(depth));
}

inline std::int32_t expectedCode(std::uint64_t index, BitDepth depth) {
  const std::uint64_t period = depth == BitDepth::int16 ? (1u << 14) : (1u << 20);
  return static_cast<std::int32_t>(index % period);
}

// Writes `count` coded samples starting at index `first`, in callback-sized
// pieces, as the audio thread would.
inline void feed(render::RingBufferSPMC* ring, std::uint64_t first, std::uint64_t count, BitDepth depth) {
  std::vector<float> piece;
  while (count > 0) {
    const std::uint64_t n = std::min<std::uint64_t>(count, 4096);
    piece.resize(n);
    for (std::uint64_t i = 0; i < n; ++i) piece[i] = codedSample(first + i, depth);
    render::ringbuffer_write(ring, piece.data(), static_cast<std::uint32_t>(n));
    first += n;
    count -= n;
  }
}

struct WAVContent {
  std::uint32_t riffSize = 0;
  std::uint32_t dataSize = 0;
  std::uint16_t bitsPerSample = 0;
  std::uint32_t sampleRate = 0;
  std::uint64_t fileSize = 0;
  std::vector<std::int32_t> samples;  // the data chunk as far as the file holds it
};

inline WAVContent readWav(const std::filesystem::path& path) {
  const auto bytes = readBytes(path);
  WAVContent content;
  content.fileSize = bytes.size();
  if (bytes.size() < 44) return content;
  content.riffSize = u32At(bytes, 4);
  content.sampleRate = u32At(bytes, 24);
  content.bitsPerSample = u16At(bytes, 34);
  content.dataSize = u32At(bytes, 40);
  const std::size_t width = content.bitsPerSample / 8;
  for (std::size_t at = 44; width > 0 && at + width <= bytes.size(); at += width) {
    std::int32_t value = bytes[at] | bytes[at + 1] << 8;
    if (width == 3) value |= bytes[at + 2] << 16;
    const int shift = 32 - 8 * static_cast<int>(width);
    content.samples.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << shift) >> shift);
  }
  return content;
}

inline std::vector<std::filesystem::path> sortedFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// A gate that holds callers until it is opened; counts who is waiting.
class Gate {
 public:
  explicit Gate(bool open = true) : open_(open) {}
  void close() {
    std::lock_guard guard(mutex_);
    open_ = false;
  }
  void open() {
    std::lock_guard guard(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock guard(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(guard, [this] { return open_; });
    --waiting_;
  }
  bool waitForWaiter(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return waitForWaiters(1, timeout);
  }
  // True once `count` callers wait at the same time.
  bool waitForWaiters(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, timeout, [this, count] { return waiting_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_;
  int waiting_ = 0;
};

// A real WAV writer behind the writer interface, for the test writers
// that hold, note or refuse some of its calls and pass the others on. It
// does not say how much a write may carry (samplesBeforeLimit), so its
// recorder hands it one block per write unless a subclass says otherwise.
class WrappedWAVWriter : public AudioWriter {
 public:
  AudioFileFormat format() const override { return inner_.format(); }
  FileWriterLifecycle state() const override { return inner_.state(); }
  std::uint64_t bytesWritten() const override { return inner_.bytesWritten(); }
  std::uint64_t samplesWritten() const override { return inner_.samplesWritten(); }
  std::optional<std::filesystem::path> filePath() const override { return inner_.filePath(); }
  void open(const std::filesystem::path& path, double rate, int channels, BitDepth depth) override {
    inner_.open(path, rate, channels, depth);
  }
  void write(std::span<const float> samples) override { inner_.write(samples); }
  void markSyncPoint() override { inner_.markSyncPoint(); }
  void flushToStorage() override { inner_.flushToStorage(); }
  void handOverWriteback() override { inner_.handOverWriteback(); }
  void close() override { inner_.close(); }
  std::optional<std::vector<std::uint8_t>> removedTail() const override { return inner_.removedTail(); }
  void writeEncoded(std::span<const std::uint8_t> bytes) override { inner_.writeEncoded(bytes); }

 protected:
  WAVWriter inner_;
};

// A real WAV writer whose open, writes and close first pass a gate (none
// given: no wait), and which can be told to fail from a given write on.
class GatedWriter final : public WrappedWAVWriter {
 public:
  GatedWriter(std::shared_ptr<Gate> openGate, std::shared_ptr<Gate> writeGate,
              std::shared_ptr<Gate> closeGate = nullptr)
      : openGate_(std::move(openGate)), writeGate_(std::move(writeGate)), closeGate_(std::move(closeGate)) {}

  void open(const std::filesystem::path& path, double rate, int channels, BitDepth depth) override {
    if (openGate_) openGate_->pass();
    inner_.open(path, rate, channels, depth);
  }
  void write(std::span<const float> samples) override {
    if (writeGate_) writeGate_->pass();
    inner_.write(samples);
  }
  void close() override {
    if (closeGate_) closeGate_->pass();
    inner_.close();
  }

 private:
  std::shared_ptr<Gate> openGate_;
  std::shared_ptr<Gate> writeGate_;
  std::shared_ptr<Gate> closeGate_;
};

// A real WAV writer that refuses every write while `failing` is set, as a
// full disk does, and counts its refusals in `refused` when given one.
class FailingWriter final : public WrappedWAVWriter {
 public:
  explicit FailingWriter(std::shared_ptr<std::atomic<bool>> failing, std::shared_ptr<std::atomic<int>> refused = {})
      : failing_(std::move(failing)), refused_(std::move(refused)) {}
  void write(std::span<const float> samples) override {
    if (failing_->load()) {
      if (refused_) refused_->fetch_add(1);
      throw WriterError::writeError("No space left on device");
    }
    inner_.write(samples);
  }

 private:
  std::shared_ptr<std::atomic<bool>> failing_;
  std::shared_ptr<std::atomic<int>> refused_;
};

// A real WAV writer that refuses, whole, a block that would take it past
// `limitSamples`, as the writer does at the WAV size limit.
class LimitedWriter final : public WrappedWAVWriter {
 public:
  explicit LimitedWriter(std::uint64_t limitSamples) : limitSamples_(limitSamples) {}

  void write(std::span<const float> samples) override {
    if (inner_.samplesWritten() + samples.size() > limitSamples_) throw WriterError::fileSizeLimitExceeded();
    inner_.write(samples);
  }

 private:
  std::uint64_t limitSamples_;
};

// Runs `make()`'s awaitable on the control strand and waits for it.
template <typename Make>
auto awaitOn(Runtime& runtime, Make make) {
  using Result = typename decltype(make())::value_type;
  std::promise<Result> done;
  auto future = done.get_future();
  asio::co_spawn(runtime.control(), make(), [&done](std::exception_ptr failure, auto... result) {
    if (failure) {
      done.set_exception(failure);
    } else if constexpr (sizeof...(result) == 0) {
      done.set_value();
    } else {
      done.set_value(result...);
    }
  });
  return future.get();
}

// Polls `condition` for up to ten seconds.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace zx4::test

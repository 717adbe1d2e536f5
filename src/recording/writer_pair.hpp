#pragma once
// A recorder's two writer slots (primary file, secondary copy) with their
// statuses, shared by start and stop, the writer thread and the live
// secondary toggle. Its lock is the innermost of the recording side: it is
// held only to copy or assign these fields, never across file work, and no
// other lock is taken under it.

#include <memory>
#include <mutex>

#include "recording/audio_writer.hpp"
#include "recording/writer_status.hpp"

namespace zx4 {

class WriterPair {
 public:
  enum class Slot { primary, secondary };

  struct Snapshot {
    std::shared_ptr<AudioWriter> primary;
    std::shared_ptr<AudioWriter> secondary;
    WriterStatus primaryStatus;
    WriterStatus secondaryStatus;
  };

  // Puts `writer` (or nothing) and `status` into the slot; returns the
  // writer that was there.
  std::shared_ptr<AudioWriter> replace(Slot slot, std::shared_ptr<AudioWriter> writer,
                                       WriterStatus status);
  // Empties both slots and sets both statuses idle; returns what they held.
  Snapshot takeAll();
  // Copies of the four fields.
  Snapshot snapshot() const;

  std::shared_ptr<AudioWriter> writer(Slot slot) const;
  WriterStatus status(Slot slot) const;
  void setStatus(Slot slot, WriterStatus status);

 private:
  std::shared_ptr<AudioWriter>& writerRef(Slot slot) {
    return slot == Slot::primary ? primary_ : secondary_;
  }
  WriterStatus& statusRef(Slot slot) {
    return slot == Slot::primary ? primaryStatus_ : secondaryStatus_;
  }

  mutable std::mutex lock_;
  std::shared_ptr<AudioWriter> primary_;
  std::shared_ptr<AudioWriter> secondary_;
  WriterStatus primaryStatus_;
  WriterStatus secondaryStatus_;
};

inline WriterPair::Slot slotOf(bool isPrimary) {
  return isPrimary ? WriterPair::Slot::primary : WriterPair::Slot::secondary;
}

}  // namespace zx4

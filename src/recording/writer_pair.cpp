/*
 * Guards two writers and their statuses with one lock, so a writer and its status change together.
 * Readers get copies of the pointers, which keep a writer alive after its slot has been refilled.
 */
#include "recording/writer_pair.hpp"

#include <utility>

namespace zx4 {

std::shared_ptr<AudioWriter> WriterPair::replace(Slot slot, std::shared_ptr<AudioWriter> writer,
                                                 WriterStatus status) {
  std::lock_guard guard(lock_);
  // The old writer leaves through the return value, so its last reference is not dropped under the
  // lock.
  auto previous = std::exchange(writerRef(slot), std::move(writer));
  statusRef(slot) = std::move(status);
  return previous;
}

WriterPair::Snapshot WriterPair::takeAll() {
  std::lock_guard guard(lock_);
  // One lock spans all four exchanges: no snapshot sees one slot emptied and the other still
  // filled.
  return {std::exchange(primary_, nullptr), std::exchange(secondary_, nullptr),
          std::exchange(primaryStatus_, WriterStatus::idle()),
          std::exchange(secondaryStatus_, WriterStatus::idle())};
}

WriterPair::Snapshot WriterPair::snapshot() const {
  std::lock_guard guard(lock_);
  return {primary_, secondary_, primaryStatus_, secondaryStatus_};
}

std::shared_ptr<AudioWriter> WriterPair::writer(Slot slot) const {
  std::lock_guard guard(lock_);
  return slot == Slot::primary ? primary_ : secondary_;
}

WriterStatus WriterPair::status(Slot slot) const {
  std::lock_guard guard(lock_);
  return slot == Slot::primary ? primaryStatus_ : secondaryStatus_;
}

void WriterPair::setStatus(Slot slot, WriterStatus status) {
  std::lock_guard guard(lock_);
  statusRef(slot) = std::move(status);
}

}  // namespace zx4

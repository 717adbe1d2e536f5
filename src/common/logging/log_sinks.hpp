#pragma once
// Where records go besides standard error: the log ring, and the clock whose
// reading stamps every record. The process's entry owns one (a test, its
// own) and hands it to the loggers with configureLogging; the loggers keep a
// pointer to it until another is configured or it ends. It must outlive the
// threads that log while it is configured.

#include "common/logging/log_buffer.hpp"
#include "common/time/time_provider.hpp"

namespace zx4 {

class LogSinks {
 public:
  explicit LogSinks(const TimeProvider& clock) : clock_(clock), ring_(LogBuffer::kCapacity, clock) {}
  // Withdraws from the loggers when still configured: records then go to
  // standard error only.
  ~LogSinks();
  LogSinks(const LogSinks&) = delete;
  LogSinks& operator=(const LogSinks&) = delete;

  const TimeProvider& clock() const { return clock_; }
  LogBuffer& ring() { return ring_; }
  const LogBuffer& ring() const { return ring_; }

 private:
  const TimeProvider& clock_;
  LogBuffer ring_;
};

}  // namespace zx4

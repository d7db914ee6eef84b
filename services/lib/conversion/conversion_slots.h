// The converter processes all Word conversions share, and the bound on the
// conversions that may wait for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace vantir::services {

class ConversionSlots {
 public:
  // At most `processes` converter processes at once across all conversions;
  // at most `conversions` conversions in flight (running or waiting).
  ConversionSlots(size_t processes, size_t conversions);

  size_t processes() const { return processes_; }

  // A conversion enters: false when `conversions` are already in flight.
  bool enter();
  void leave();

  // Waits for a process slot; false when `cancelled` answered true first
  // (asked every few milliseconds). `waited` grows by the time spent.
  bool acquire(const std::function<bool()>& cancelled, std::chrono::steady_clock::duration& waited);
  void release();

 private:
  const size_t processes_;
  const size_t conversions_;
  std::mutex mutex_;
  std::condition_variable freed_;
  size_t running_ = 0;
  size_t in_flight_ = 0;
};

}  // namespace vantir::services

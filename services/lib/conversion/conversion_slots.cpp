#include "conversion_slots.h"

#include <algorithm>

namespace vantir::services {

ConversionSlots::ConversionSlots(size_t processes, size_t conversions)
    : processes_(std::max<size_t>(processes, 1)), conversions_(std::max<size_t>(conversions, 1)) {}

bool ConversionSlots::enter() {
  std::lock_guard lock(mutex_);
  if (in_flight_ >= conversions_) return false;
  ++in_flight_;
  return true;
}

void ConversionSlots::leave() {
  std::lock_guard lock(mutex_);
  --in_flight_;
}

bool ConversionSlots::acquire(const std::function<bool()>& cancelled,
                              std::chrono::steady_clock::duration& waited) {
  const auto started = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  while (running_ >= processes_) {
    if (cancelled && cancelled()) {
      waited += std::chrono::steady_clock::now() - started;
      return false;
    }
    freed_.wait_for(lock, std::chrono::milliseconds(50));
  }
  ++running_;
  waited += std::chrono::steady_clock::now() - started;
  return true;
}

void ConversionSlots::release() {
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  freed_.notify_one();
}

}  // namespace vantir::services

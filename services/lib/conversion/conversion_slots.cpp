/*
 * Shares a fixed number of process slots fairly among conversions and separately caps how many
 * conversions are in flight. Each Claim registers under a rising ticket; acquire() waits until
 * next_is() picks that ticket, and release() or the claim's end frees slots and wakes the waiters.
 * One mutex guards all the counts.
 */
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

// Must pair with an enter() that answered true, as the count is unsigned and has no floor.
void ConversionSlots::leave() {
  std::lock_guard lock(mutex_);
  --in_flight_;
}

size_t ConversionSlots::waiting() {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& [t, c] : claimants_) n += c.waiting;
  return n;
}

bool ConversionSlots::next_is(uint64_t ticket) const {
  if (running_ >= processes_) return false;
  const Claimant* best = nullptr;
  uint64_t best_ticket = 0;
  for (const auto& [t, c] : claimants_) {
    // Only a strictly smaller holding replaces the best, and the map runs in ticket order, so the
    // earliest wins a tie: with tickets 3, 5 and 8 waiting and holding 2, 1 and 1, ticket 5 is
    // next.
    if (c.waiting > 0 && (!best || c.held < best->held)) {
      best = &c;
      best_ticket = t;
    }
  }
  return best && best_ticket == ticket;
}

ConversionSlots::Claim::Claim(ConversionSlots& slots) : slots_(slots) {
  std::lock_guard lock(slots_.mutex_);
  ticket_ = slots_.next_ticket_++;
  slots_.claimants_.emplace(ticket_, Claimant{});
}

ConversionSlots::Claim::~Claim() {
  {
    std::lock_guard lock(slots_.mutex_);
    auto it = slots_.claimants_.find(ticket_);
    // Slots still held are given back here, so a conversion that ends early leaks none.
    slots_.running_ -= it->second.held;
    slots_.claimants_.erase(it);
  }
  slots_.freed_.notify_all();
}

bool ConversionSlots::Claim::acquire(const std::function<bool()>& cancelled,
                                     std::chrono::steady_clock::duration& waited) {
  const auto started = std::chrono::steady_clock::now();
  std::unique_lock lock(slots_.mutex_);
  // Stays valid across the waits: a std::map does not move its entries when other claims come or
  // go.
  Claimant& self = slots_.claimants_.at(ticket_);
  ++self.waiting;
  while (!slots_.next_is(ticket_)) {
    // Called with the mutex held, so `cancelled` must not call back into these slots.
    if (cancelled && cancelled()) {
      --self.waiting;
      waited += std::chrono::steady_clock::now() - started;
      lock.unlock();
      // Another conversion may be next now.
      slots_.freed_.notify_all();
      return false;
    }
    slots_.freed_.wait_for(lock, std::chrono::milliseconds(50));
  }
  --self.waiting;
  ++self.held;
  ++slots_.running_;
  waited += std::chrono::steady_clock::now() - started;
  lock.unlock();
  // A slot may be left for the next one in line.
  slots_.freed_.notify_all();
  return true;
}

void ConversionSlots::Claim::release() {
  {
    std::lock_guard lock(slots_.mutex_);
    --slots_.claimants_.at(ticket_).held;
    --slots_.running_;
  }
  slots_.freed_.notify_all();
}

bool ConversionSlots::Claim::owes_slot() {
  std::lock_guard lock(slots_.mutex_);
  if (slots_.running_ < slots_.processes_) return false;
  const size_t held = slots_.claimants_.at(ticket_).held;
  for (const auto& [t, c] : slots_.claimants_) {
    if (t == ticket_ || c.waiting == 0) continue;
    // With 4 processes, holding 3 against a waiter's 1 gives 2 < 3, so a slot is owed; against 2
    // it is not. The second test covers a single process, where 0 + 1 < 1 fails.
    if (c.held + 1 < held || (c.held == 0 && held == slots_.processes_)) return true;
  }
  return false;
}

}  // namespace vantir::services

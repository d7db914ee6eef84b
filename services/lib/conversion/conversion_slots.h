// The converter processes all Word conversions share, and the bound on the
// conversions that may wait for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace vantir::services {

class ConversionSlots {
 public:
  // At most `processes` converter processes at once across all conversions;
  // at most `conversions` conversions in flight (running or waiting).
  ConversionSlots(size_t processes, size_t conversions);

  size_t processes() const { return processes_; }
  // The requests for a slot that wait now.
  size_t waiting();

  // A conversion enters: false when `conversions` are already in flight.
  bool enter();
  void leave();

  // A conversion's place among those that share the processes, taken when
  // it starts converting; its claim ends with the object.
  class Claim {
   public:
    explicit Claim(ConversionSlots& slots);
    ~Claim();
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

    // Waits for a process slot; false when `cancelled` answered true first
    // (asked every few milliseconds). `waited` grows by the time spent. A
    // freed slot goes to the waiting conversion that holds the fewest, the
    // earliest come first among equals: conversions are served in the order
    // they came, and one that holds slots never takes another while one
    // holding fewer waits.
    bool acquire(const std::function<bool()>& cancelled,
                 std::chrono::steady_clock::duration& waited);
    void release();
    // Whether this conversion should give a slot back before its run ends:
    // every slot is taken and a waiting conversion holds at least two fewer
    // (the freed slot would go to it, and it would still hold no more than
    // this one), or this one holds them all and the waiting one none. A long
    // conversion's runs are cut short for it, so a later one waits a page,
    // not a run of pages.
    bool owes_slot();

   private:
    ConversionSlots& slots_;
    uint64_t ticket_;
  };

 private:
  struct Claimant {
    size_t held = 0;
    size_t waiting = 0;
  };
  // The waiting conversion a free slot goes to (the lock held).
  bool next_is(uint64_t ticket) const;

  const size_t processes_;
  const size_t conversions_;
  std::mutex mutex_;
  std::condition_variable freed_;
  size_t running_ = 0;
  size_t in_flight_ = 0;
  uint64_t next_ticket_ = 0;
  std::map<uint64_t, Claimant> claimants_;  // in the order they came
};

}  // namespace vantir::services

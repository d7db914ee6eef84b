// How the shared converter processes go round the conversions.
#include "lib/conversion/conversion_slots.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantir::services {
namespace {

using Clock = std::chrono::steady_clock;

// Conversions that each ask for slots from threads of their own, the grants
// written down in the order they came.
class Queue {
 public:
  explicit Queue(size_t processes) : slots(processes, 16) {}
  ~Queue() {
    for (auto& t : threads) t.join();
  }
  void arrive(const std::string& name) {
    claims.emplace_back(name, std::make_unique<ConversionSlots::Claim>(slots));
  }
  ConversionSlots::Claim& claim(const std::string& name) {
    for (auto& [n, c] : claims) {
      if (n == name) return *c;
    }
    throw std::logic_error(name);
  }
  // `name` asks for a slot; answers once it waits.
  void ask(const std::string& name) {
    const size_t before = slots.waiting();
    threads.emplace_back([this, name] {
      Clock::duration waited{};
      if (claim(name).acquire([] { return false; }, waited)) {
        std::lock_guard lock(mutex);
        granted.push_back(name);
      }
    });
    wait_for([&] { return slots.waiting() == before + 1; });
  }
  // Holds until `done` (a machine under load may be slow to run threads).
  template <typename F>
  void wait_for(F done) {
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (!done() && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(done());
  }
  std::vector<std::string> grants() {
    std::lock_guard lock(mutex);
    return granted;
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return granted.size();
  }

  ConversionSlots slots;
  std::vector<std::pair<std::string, std::unique_ptr<ConversionSlots::Claim>>> claims;
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::vector<std::string> granted;
};

// A long conversion holds every slot and asks for more; two later ones
// wait. Each freed slot goes to the waiting conversion that holds the
// fewest, the earliest first: the later ones are not starved, and they are
// served in the order they came.
TEST(ConversionSlots, FreedSlotsGoToTheLeastServedInArrivalOrder) {
  Queue q(2);
  for (const char* name : {"long", "second", "third"}) q.arrive(name);
  Clock::duration waited{};
  ASSERT_TRUE(q.claim("long").acquire({}, waited));
  ASSERT_TRUE(q.claim("long").acquire({}, waited));
  // Asked in an order other than the one they came in.
  q.ask("long");
  q.ask("third");
  q.ask("second");
  q.ask("long");
  // The second comes first; then the long one, holding none, comes before
  // the third, which came later; then the third, holding none, before the
  // long one, holding one.
  const std::vector<std::string> expected = {"second", "long", "third", "long"};
  for (size_t i = 0; i < expected.size(); ++i) {
    // The one that was granted last gives its slot back, the long one first.
    if (i < 2)
      q.claim("long").release();
    else
      q.claim(expected[i - 2]).release();
    q.wait_for([&] { return q.count() == i + 1; });
    EXPECT_EQ(q.grants().back(), expected[i]) << "grant " << i;
  }
  EXPECT_EQ(q.slots.waiting(), 0u);
}

// A conversion that ends with slots still held (stopped mid-run) leaves
// them to the others; one that is called off while it waits leaves its turn.
TEST(ConversionSlots, AnEndedOrCalledOffConversionLeavesItsSlots) {
  Queue q(1);
  q.arrive("first");
  q.arrive("next");
  Clock::duration waited{};
  ASSERT_TRUE(q.claim("first").acquire({}, waited));
  EXPECT_FALSE(q.claim("next").acquire([] { return true; }, waited));
  q.ask("next");
  q.claims.erase(q.claims.begin());
  q.wait_for([&] { return q.count() == 1; });
  EXPECT_EQ(q.grants(), std::vector<std::string>{"next"});
}

}  // namespace
}  // namespace vantir::services

// How the shared converter processes go round the conversions.
#include "lib/conversion/conversion_slots.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/conversion/word_conversion.h"
#include "lib/conversion/zip_archive.h"
#include "support/scratch.h"
#include "word_fixtures.h"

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

// A conversion holding slots owes one back, while it runs, to a waiting one
// that holds at least two fewer, or none while it holds them all: the long
// one gives way until the two hold as many, and never to itself or to one
// that does not wait.
TEST(ConversionSlots, AConversionOwesASlotToOneHoldingTwoFewer) {
  struct Case {
    size_t processes, long_holds, other_holds;
    bool other_waits, owed;
  };
  for (const Case& c : std::vector<Case>{{1, 1, 0, true, true},
                                         {2, 2, 0, true, true},
                                         {4, 3, 1, true, true},
                                         {4, 2, 2, true, false},
                                         {3, 2, 1, true, false},
                                         {2, 2, 0, false, false}}) {
    SCOPED_TRACE(std::to_string(c.processes) + " slots, " + std::to_string(c.long_holds) +
                 " held against " + std::to_string(c.other_holds) +
                 (c.other_waits ? ", waiting" : ""));
    Queue q(c.processes);
    q.arrive("long");
    q.arrive("other");
    Clock::duration waited{};
    for (size_t i = 0; i < c.long_holds; ++i) ASSERT_TRUE(q.claim("long").acquire({}, waited));
    for (size_t i = 0; i < c.other_holds; ++i) ASSERT_TRUE(q.claim("other").acquire({}, waited));
    if (c.other_waits) q.ask("other");
    EXPECT_EQ(q.claim("long").owes_slot(), c.owed);
    EXPECT_FALSE(q.claim("other").owes_slot());
    // The waiting one is served before the queue goes.
    if (c.other_waits) {
      q.claim("long").release();
      q.wait_for([&] { return q.count() == 1; });
    }
  }
}

// One converter process; a long conversion runs its pages through it (a
// stand-in LibreOffice that takes a second a page), and a one-page
// conversion comes while it runs. The one page is served a page later, not
// after the long one's whole run of pages: it ends first, and the long one
// still has every page, each once.
TEST(ConversionSlots, ALaterConversionWaitsForAPageNotARunOfPages) {
  vantir::testing::TempDir tools;
  write_piece(tools.path() / "part.docx", "Part");
  const auto log = tools.path() / "starts.log";
  // The long one's pages wait until the short one waits for the slot, so
  // how long the short one takes to get ready does not decide the order.
  const auto gate = tools.path() / "gate";
  const auto office = slow_office(tools.path(), tools.path() / "part.docx", 1, gate);
  WordConversionConfig config;
  config.office = office.string();
  config.shortest_run = std::chrono::seconds(1);
  ConversionSlots slots(1, 4);
  ConversionControl control;
  const ConversionWatch watch{&control, {}};
  std::vector<std::string> texts;
  for (int i = 1; i <= 8; ++i) texts.push_back("Page " + std::to_string(i));
  const std::string long_pdf = pages_pdf(texts), short_pdf = pages_pdf({"Short"});

  std::mutex mutex;
  std::vector<std::string> ended;
  ConversionResult long_result;
  std::thread long_one([&] {
    long_result = convert_pdf_to_docx(long_pdf, config, slots, watch);
    std::lock_guard lock(mutex);
    ended.push_back("long");
  });
  // The short one comes once the long one's run has started.
  const auto until = Clock::now() + std::chrono::seconds(120);
  while (!std::filesystem::exists(log) && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(log));
  ConversionResult short_result;
  std::thread short_one([&] {
    short_result = convert_pdf_to_docx(short_pdf, config, slots, watch);
    std::lock_guard lock(mutex);
    ended.push_back("short");
  });
  while (slots.waiting() == 0 && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool short_waits = slots.waiting() == 1;
  std::ofstream(gate) << "go";
  short_one.join();
  long_one.join();
  ASSERT_TRUE(short_waits);
  EXPECT_EQ(short_result.status, 200) << short_result.message;
  ASSERT_EQ(long_result.status, 200) << long_result.message;
  EXPECT_EQ(ended, (std::vector<std::string>{"short", "long"}));
  const auto joined = tools.path() / "long.docx";
  std::ofstream(joined, std::ios::binary) << long_result.docx;
  const std::string xml = ZipReader(joined).read("word/document.xml").value_or("");
  size_t sections = 0;
  for (size_t p = xml.find("<w:sectPr"); p != std::string::npos; p = xml.find("<w:sectPr", p + 1))
    ++sections;
  EXPECT_EQ(sections, texts.size());
}

}  // namespace
}  // namespace vantir::services

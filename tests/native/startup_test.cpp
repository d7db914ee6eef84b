// Start-up files and links: the argument scan, the queue, the delivery
// threads' timeline and the hand-off commands.
#include "commands/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "shell/output.h"
#include "support/scratch.h"
#include "support/test_app.h"

namespace vantir::commands {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using testing::TestApp;

// Trimming comes first, then one surrounding pair of quotes goes, then one leading `\\?\`. A lone
// quote is no pair and is kept. The bytes C2 A0 and E3 80 80 are the no-break and ideographic
// spaces in UTF-8, so trimming must cover more than ASCII.
TEST(StartupArguments, NormalizeAndStrip) {
  const std::vector<std::pair<std::string, std::string>> normalize = {
      {"  \"C:\\Docs\\Report.PDF\"  ", "C:\\Docs\\Report.PDF"},
      {"\"", "\""},
      {"\"\"", ""},
      {"\\\\?\\C:\\notes.md", "C:\\notes.md"},
      {"\"\\\\?\\C:\\x.pdf\"", "C:\\x.pdf"},
      {"\\\\?\\\"C:\\x.pdf\"", "\"C:\\x.pdf\""},  // quotes first, then the prefix: once each
      {"\xC2\xA0/home/ann/a.pdf\xE3\x80\x80\t\n", "/home/ann/a.pdf"},
      {"  \" spaced \"  ", " spaced "},  // no second trimming
      {"\"a", "\"a"},
  };
  for (const auto& [in, want] : normalize) EXPECT_EQ(normalize_path_argument(in), want) << in;
  EXPECT_EQ(strip_deep_link_scheme("vantirpdf://https//a.b/vantirpdf://c.pdf"), "https//a.b/c.pdf");
  EXPECT_EQ(strip_deep_link_scheme("vantirpdf://"), "");
  EXPECT_EQ(strip_deep_link_scheme("VANTIRPDF://x"), "VANTIRPDF://x");
}

TEST(StartupArguments, ScanSeparatesLinksAndAcceptedPaths) {
  const std::vector<std::string> argv = {
      "/usr/bin/vantirpdf",
      "  \"/home/ann/Report.PDF\"  ",
      "vantirpdf://https://example.com/a.pdf",
      "VANTIRPDF://x.pdf",  // no link: a path that ends in .pdf
      " vantirpdf://y",     // the test is made before trimming
      "/home/ann/notes.Md",
      "/home/ann/project.VPDF",
      "/home/ann/readme.txt",
      "\"",
      "\"\"",
      "--automation",
      "/home/ann/Report.PDF",
      "/home/ann/\xff.pdf",  // not Unicode text
      "vantirpdf://",
  };
  const ScannedArguments s = scan_arguments(argv);
  ASSERT_EQ(s.links.size(), 2u);
  EXPECT_EQ(s.links[0].argument, "vantirpdf://https://example.com/a.pdf");
  EXPECT_EQ(s.links[0].content, "https://example.com/a.pdf");
  EXPECT_EQ(s.links[1].content, "");
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(s.paths, (std::vector<std::string>{"/home/ann/Report.PDF", cwd + "/VANTIRPDF://x.pdf",
                                               "/home/ann/notes.Md", "/home/ann/project.VPDF",
                                               "/home/ann/Report.PDF"}));
  EXPECT_TRUE(scan_arguments({"/usr/bin/vantirpdf"}).paths.empty());
  EXPECT_TRUE(scan_arguments({}).paths.empty());
}

// Launchers pass files as file URLs (a menu entry's %u): each is the file it
// names, escapes decoded, never a name relative to the working folder. One
// that names another computer's file stays as it is (the page then says it
// cannot be opened); so does one whose name the system could not take.
TEST(StartupArguments, FileUrlsNameTheirFiles) {
  char host[256] = {0};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  // The fragment is cut before the escapes are decoded: `notes.md#heading` loses its tail, while
  // `a%23b.pdf` keeps the decoded `#`. Rows that are no usable local URL come back unchanged, and
  // are not joined to the working folder as a relative path would be.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"file:///home/ann/R-intro.pdf", "/home/ann/R-intro.pdf"},
      {"file:///home/ann/My%20Report%20%C3%A9t%C3%A9.pdf",
       "/home/ann/My Report \xC3\xA9t\xC3\xA9.pdf"},
      {"file://localhost/home/ann/a%23b.pdf", "/home/ann/a#b.pdf"},
      {"FILE://LocalHost/home/ann/x.PDF", "/home/ann/x.PDF"},
      {"file:/home/ann/short.pdf", "/home/ann/short.pdf"},
      {"file:///home/ann/notes.md#heading", "/home/ann/notes.md"},
      {"\"file:///home/ann/quoted%20name.vpdf\"", "/home/ann/quoted name.vpdf"},
      {"file://" + std::string(host) + "/srv/own.pdf", "/srv/own.pdf"},
      {"file://otherhost.example/share/a.pdf", "file://otherhost.example/share/a.pdf"},
      {"file:///home/ann/cut%00.txt.pdf", "file:///home/ann/cut%00.txt.pdf"},
      {"file:relative.pdf", "file:relative.pdf"},
  };
  std::vector<std::string> argv = {"/usr/bin/vantirpdf"};
  std::vector<std::string> want;
  for (const auto& [argument, path] : cases) {
    argv.push_back(argument);
    want.push_back(path);
  }
  argv.push_back("file:///home/ann/readme.txt");  // not a document
  // Decodes to a.pdf.txt, and the last extension decides. Neither of these two arguments adds to
  // `want`.
  argv.push_back("file:///home/ann/a%2Epdf.txt");
  EXPECT_EQ(scan_arguments(argv).paths, want);
  EXPECT_EQ(file_url_path("/home/ann/a.pdf"), std::nullopt);
  EXPECT_EQ(file_url_path("file://otherhost/a.pdf"), std::nullopt);
}

// Runs the delivery code without real waiting: the sleep and line hooks record into vectors.
// Delivery may run on its own thread, so the hooks and helpers take `mutex_`. Tests that call
// deliver_startup_files directly run it on their own thread, and may then read or clear the
// vectors without the lock.
class Delivery : public ::testing::Test {
 protected:
  void SetUp() override {
    // Start-up files outside every user folder: only naming them on the
    // command line makes them readable.
    a = (dir.path() / "a.pdf").string();
    b = (dir.path() / "b.PDF").string();
    md = (dir.path() / "b.md").string();
    for (const auto& f : {a, b, md}) std::ofstream(f) << "%PDF-1.4";
    // A home folder set on the machine could otherwise contain the scratch folder and make its
    // files readable without being named.
    env.unset_all();
    // mark_file_processed takes no application, so its mark is shared by the whole process and
    // would leak from one test into the next.
    reset_startup_state_for_tests();
    shell::set_line_sink_for_tests([this](std::string_view l) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(l);
      changed_.notify_all();
    });
    // Replaces the real sleep and returns at once. `n` is the zero-based number of this sleep. The
    // hook is copied under the lock but called after its release, so it may itself use helpers
    // that lock `mutex_`.
    set_delivery_sleep_for_tests([this](milliseconds d) {
      std::function<void(int)> hook;
      int n;
      {
        std::lock_guard lock(mutex_);
        n = static_cast<int>(sleeps_.size());
        sleeps_.push_back(d.count());
        hook = on_sleep_;
      }
      if (hook) hook(n);
    });
  }
  void TearDown() override {
    // Both lambdas capture this fixture, so they are taken out before its members are destroyed.
    set_delivery_sleep_for_tests({});
    shell::set_line_sink_for_tests({});
    reset_startup_state_for_tests();
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Waits until `n` delivery threads have written their last line.
  void wait_for_completed(int n) {
    std::unique_lock lock(mutex_);
    // The count runs over the whole test, so the wait for a second thread passes 2, not 1. After
    // ten seconds the assertion fails, but it leaves only this helper, not the calling test.
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::count(lines_.begin(), lines_.end(), "File loading attempts completed") >= n;
    }));
  }
  static std::vector<std::string> names(const std::vector<testing::DeliveredEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.event + " " + e.payload_json);
    return out;
  }

  testing::TempDir dir{"vantir-startup"};
  testing::SavedEnv env{"HOME", "USERPROFILE", "APPDATA", "LOCALAPPDATA"};
  std::string a, b, md;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<long long> sleeps_;
  std::function<void(int)> on_sleep_;
};

TEST_F(Delivery, ThirtyAttemptsOnTheFixedTimeline) {
  TestApp t({"vantirpdf", a, md});
  for (const char* e :
       {"file-opened", "additional-file-opened", "startup-file-ready", "debug-info"}) {
    // An event without a listener does not show up in delivered(), so all four are registered.
    t.listen(e, 1);
  }
  // The repeated `a` is announced each time it is listed. The first path goes out as file-opened
  // and the others as additional-file-opened, each followed by startup-file-ready; with the
  // closing debug-info that makes 3 * 2 + 1 = 7 events per attempt.
  deliver_startup_files(t.handle, {a, md, a});
  std::vector<long long> want = {3000};
  // After the opening wait there is one sleep after every attempt, the last included: 3000 + 5 *
  // 2000 + 10 * 1000 + 15 * 500 = 30500 ms.
  for (int n = 1; n <= 30; ++n) want.push_back(n <= 5 ? 2000 : n <= 15 ? 1000 : 500);
  EXPECT_EQ(sleeps_, want);
  long long total = 0;
  for (auto s : sleeps_) total += s;
  EXPECT_EQ(total, 30500);

  const auto events = names(t.delivered());
  ASSERT_EQ(events.size(), 30u * 7u);
  EXPECT_EQ(
      std::vector<std::string>(events.begin(), events.begin() + 7),
      (std::vector<std::string>{
          "file-opened " + json(a).dump(), "startup-file-ready " + json(a).dump(),
          "additional-file-opened " + json(md).dump(), "startup-file-ready " + json(md).dump(),
          "additional-file-opened " + json(a).dump(), "startup-file-ready " + json(a).dump(),
          "debug-info \"File loading attempt 1 of 30\""}));
  EXPECT_EQ(events.back(), "debug-info \"File loading attempt 30 of 30\"");

  const auto l = lines();
  EXPECT_EQ(l.front(), "Waiting for frontend to be ready...");
  EXPECT_EQ(l[1], "Attempt 1: Successfully emitted file-opened for " + a);
  EXPECT_EQ(l[2], "Attempt 1: Successfully emitted additional-file-opened for " + md);
  EXPECT_EQ(l.back(), "File loading attempts completed");
  // Only the announcements write a line, one per listed path: 1 + 90 + 1 = 92. startup-file-ready
  // and debug-info write none.
  EXPECT_EQ(l.size(), 1u + 30u * 3u + 1u);
}

TEST_F(Delivery, MarkedBeforeTheFirstAttemptEmitsNothing) {
  TestApp t({"vantirpdf", a});
  t.listen("file-opened", 1);
  // The mark is tested after the opening wait and before the first attempt, so one sleep is
  // recorded. The completion line is written even then, and wait_for_completed depends on that
  // line.
  mark_file_processed();
  deliver_startup_files(t.handle, {a});
  EXPECT_TRUE(t.delivered().empty());
  EXPECT_EQ(lines(), (std::vector<std::string>{"Waiting for frontend to be ready...",
                                               "File already processed, stopping attempts",
                                               "File loading attempts completed"}));
  EXPECT_EQ(sleeps_, std::vector<long long>{3000});
}

TEST_F(Delivery, MarkedDuringASleepStopsAtTheNextCheck) {
  TestApp t({"vantirpdf", a});
  t.listen("file-opened", 1);
  on_sleep_ = [](int n) {
    // Sleep 0 is the opening wait and sleep 1 follows attempt 1, so by now two attempts are out;
    // the third finds the mark and emits nothing.
    if (n == 2) mark_file_processed();  // during the sleep of attempt 2
  };
  deliver_startup_files(t.handle, {a});
  const auto events = names(t.delivered());
  EXPECT_EQ(std::count(events.begin(), events.end(), "file-opened " + json(a).dump()), 2);
  const auto l = lines();
  EXPECT_EQ(l[l.size() - 2], "File already processed, stopping attempts");
}

TEST_F(Delivery, FailedEmissionsAreWrittenAndDoNotStopTheAttempts) {
  TestApp t({"vantirpdf", a, b});
  shell::AppHandle handle = t.handle;
  // The copied handle outlives the application. `t.platform` was owned by it and must not be used
  // from here on, which rules out delivered(), so only the lines are checked.
  t.app.reset();  // the loop is gone: emissions fail
  deliver_startup_files(handle, {a, b});
  const auto l = lines();
  EXPECT_EQ(l[1], "Attempt 1: Failed to emit event: the application is no longer running");
  EXPECT_EQ(l[2], "Attempt 1: Failed to emit event: the application is no longer running");
  EXPECT_EQ(l.size(), 1u + 30u * 2u + 1u);
}

TEST_F(Delivery, TheHookQueuesPathsAndLinksBecomeEvents) {
  TestApp t({"vantirpdf", a, "vantirpdf://https://x.y/z.pdf", b, (dir.path() / "c.txt").string()});
  t.listen("deep-link", 8);
  t.listen("file-opened", 9);
  // The loop runs until the delivery thread is done.
  t.platform->on_run = [this](testing::FakePlatform& p) {
    p.callbacks.on_ready();
    wait_for_completed(1);
    p.drain();
    return 0;
  };
  ASSERT_EQ(t.app->run({}), 0);
  const auto events = t.delivered();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].event, "deep-link");
  EXPECT_EQ(events[0].payload_json, "\"https://x.y/z.pdf\"");
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const auto& e) { return e.event == "deep-link"; }),
            1);
  EXPECT_EQ(events[1].event, "file-opened");
  EXPECT_EQ(events[1].payload_json, json(a).dump());
  // The hook writes no line of its own.
  EXPECT_EQ(lines().front(), "Waiting for frontend to be ready...");

  // The queue: oldest first, then null; a path once taken is not handed out again.
  EXPECT_EQ(t.invoke("get_pending_file").value_json, json(a).dump());
  EXPECT_EQ(t.invoke("get_pending_file").value_json, json(b).dump());
  EXPECT_EQ(t.invoke("get_pending_file").value_json, "null");
  // On an emptied queue this must not bring back the paths already taken, so the next request
  // still gives null.
  EXPECT_EQ(t.invoke("frontend_ready").value_json, "null");
  EXPECT_EQ(t.invoke("get_pending_file").value_json, "null");
}

TEST_F(Delivery, FrontendReadyRequeuesWaitingPathsAndStartsAnotherThread) {
  TestApp t({"vantirpdf", a, b});
  t.listen("file-opened", 1);
  EXPECT_EQ(t.invoke("frontend_ready").value_json, "null");  // empty queue: one line only
  EXPECT_EQ(lines(), std::vector<std::string>{"Frontend is ready to receive events"});

  queue_startup_files(t.handle, {a, b});
  wait_for_completed(1);
  EXPECT_EQ(t.invoke("get_pending_file").value_json, json(a).dump());
  // `a` has been taken, so only `b` is left to count and the line says 1. The wait below passes 2
  // because the first thread's completion line is still in the list.
  t.invoke("frontend_ready");
  const auto l = lines();
  EXPECT_NE(std::find(l.begin(), l.end(), "Frontend ready - processing 1 pending files"), l.end());
  wait_for_completed(2);
  // The second thread announces only what was still waiting.
  t.platform->clear_scripts();
  // `b` is handed out once and then the queue is empty: announcing a path does not take it from
  // the queue, and requeueing leaves no duplicate.
  EXPECT_EQ(t.invoke("get_pending_file").value_json, json(b).dump());
  EXPECT_EQ(t.invoke("get_pending_file").value_json, "null");
}

TEST_F(Delivery, AFileThatCannotBeReadIsAnnouncedNoFurther) {
  const std::string missing = (dir.path() / "gone.pdf").string();
  const std::string folder = (dir.path() / "folder.pdf").string();
  std::filesystem::create_directory(folder);
  const std::string unnamed = (dir.path() / "b.md").string();  // not on the command line
  // The missing file and the folder are named here, so the allowed-folder rule has nothing against
  // them and each shows its own error.
  TestApp t({"vantirpdf", missing, folder, a});
  t.listen("file-opened", 1);
  t.listen("additional-file-opened", 1);
  deliver_startup_files(t.handle, {missing, folder, unnamed, a});
  const auto events = names(t.delivered());
  // `a` is last in the list yet goes out as file-opened: the unreadable paths are dropped before
  // the first one is chosen. No additional-file-opened follows, hence exactly 30 events.
  EXPECT_EQ(std::count(events.begin(), events.end(), "file-opened " + json(a).dump()), 30);
  EXPECT_EQ(events.size(), 30u);
  const auto l = lines();
  EXPECT_EQ(l[1], "Not announcing " + missing +
                      ": Failed to canonicalize path: No such file or directory");
  EXPECT_EQ(l[2], "Not announcing " + folder + ": Path does not point to a regular file");
  EXPECT_EQ(l[3], "Not announcing " + unnamed + ": File path is outside of allowed directories");

  // Nothing readable at all: no attempt is made.
  lines_.clear();
  deliver_startup_files(t.handle, {missing});
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "Waiting for frontend to be ready...",
                         "Not announcing " + missing +
                             ": Failed to canonicalize path: No such file or directory",
                         "File loading attempts completed"}));
}

TEST_F(Delivery, CheckFileAssociationsEmitsLinksEveryTimeAndQueuesNothing) {
  TestApp t({"vantirpdf", "vantirpdf://a.pdf", "/x/y.vpdf", "vantirpdf://b"});
  t.listen("deep-link", 2);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(t.invoke("check_file_associations").value_json, R"(["/x/y.vpdf"])");
  }
  const auto events = names(t.delivered());
  EXPECT_EQ(events, (std::vector<std::string>{"deep-link \"a.pdf\"", "deep-link \"b\"",
                                              "deep-link \"a.pdf\"", "deep-link \"b\""}));
  const auto l = lines();
  // Two rounds of two links with three lines each; the returned path writes no line.
  ASSERT_EQ(l.size(), 12u);
  EXPECT_EQ(l[0], "[check_file_associations] Found deep link: vantirpdf://a.pdf");
  EXPECT_EQ(l[1], "[check_file_associations] Deep link content: a.pdf");
  EXPECT_EQ(l[2], "[check_file_associations] Successfully emitted deep-link event");
  // The path was handed back in the reply alone: nothing waits in the queue, and the files are not
  // marked as processed.
  EXPECT_EQ(t.invoke("get_pending_file").value_json, "null");
  EXPECT_FALSE(file_processed_for_tests());
}

}  // namespace
}  // namespace vantir::commands

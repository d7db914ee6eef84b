// The program's start: set-up order, the context thread, building, the run
// events, and the exit code 101 of every failed start.
#include <gtest/gtest.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "commands/startup.h"
#include "lib.h"
#include "shell/output.h"
#include "support/fake_platform.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace vantir {
namespace {

using testing::FakePlatform;

// The code stays -1 when the program could not be started or was ended by a signal; a real exit
// status is never negative.
struct ProcessResult {
  int code = -1;
  std::string out, err;
};

// Runs a program with some environment variables removed; collects both streams.
ProcessResult run_program(const std::string& path, std::vector<std::string> args,
                          const std::vector<std::string>& unset) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool drop = false;
    // The "=" makes the whole name match: "DISPLAY" drops "DISPLAY=:0" but neither "DISPLAY_X=1"
    // nor "WAYLAND_DISPLAY=...".
    for (const auto& u : unset) drop = drop || entry.starts_with(u + "=");
    if (!drop) env.push_back(entry);
  }
  std::vector<char*> envp, argv;
  // The pointers lead into the strings of `env`, so they are taken only once it is complete; a
  // later push_back could move the strings and leave the pointers dangling. The same holds for
  // `args`, which gets the program's path as argv[0] first.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  args.insert(args.begin(), path);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(::pipe(out_pipe), 0);
  EXPECT_EQ(::pipe(err_pipe), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These actions run in the child: its streams 1 and 2 become the write ends of the pipes, and it
  // gives up the read ends.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  pid_t pid = 0;
  ProcessResult result;
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    return result;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // read returns 0 only when every write end is closed. The parent therefore has to close its own
  // copies before draining, or this loop would never end.
  auto drain = [](int fd, std::string* into) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) into->append(buf, static_cast<std::size_t>(n));
    ::close(fd);
  };
  drain(out_pipe[0], &result.out);
  drain(err_pipe[0], &result.err);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // WEXITSTATUS has a meaning only after a normal exit, so an end by signal gives -1.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Counts line breaks, not lines: "a\nb" gives 1, and text without a closing line break misses its
// last line.
int count_lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

class Start : public ::testing::Test {
 protected:
  // The start-up state, the delivery sleep and the line sink outlive a single test, so they are
  // set here and put back in TearDown. The empty sleep keeps deliveries from really waiting.
  void SetUp() override {
    commands::reset_startup_state_for_tests();
    commands::set_delivery_sleep_for_tests([](std::chrono::milliseconds) {});
    // The sink holds `this`, so TearDown must remove it before the fixture is destroyed. The lock
    // is there because the start also uses a thread of its own, and lines may come from more than
    // one.
    shell::set_line_sink_for_tests([this](std::string_view l) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(l);
    });
  }
  void TearDown() override {
    shell::set_line_sink_for_tests({});
    commands::set_delivery_sleep_for_tests({});
    commands::reset_startup_state_for_tests();
  }
  // Returns a copy made under the lock, so a test can compare it while lines may still arrive.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(Start, PluginsAreInitialisedInOrder) {
  auto app = make_builder()
                 .platform_factory([] { return std::make_unique<FakePlatform>(); })
                 .build(shell::build_app_context());
  // The five plugins in their order; then the core commands beside events
  // (window getters, paths, resources, ...).
  EXPECT_EQ(app->plugin_names(),
            (std::vector<std::string>{"deep-link", "updater", "fs", "dialog", "shell", "core"}));
}

TEST_F(Start, RunsTheLoopWithTheConfiguredWindowAndLogsRunEvents) {
  FakePlatform* platform = nullptr;
  int deep_links = 0;
  RunOptions options;
  // Both arguments are looked for later: the address as one delivered script, --automation as a
  // platform option.
  options.command_line = {"vantirpdf", "vantirpdf://https://a.b/c.pdf", "--automation"};
  options.init_scripts = [] { return std::vector<std::string>{"/* t */", "/* b */"}; };
  options.platform_factory = [&] {
    auto p = std::make_unique<FakePlatform>();
    platform = p.get();
    // Stands in for the main loop: it plays the page and the system's events in turn, and run_with
    // is expected to return the 3 it ends with.
    p->on_run = [&](FakePlatform& self) {
      // The window exists before the loop runs and before the hook.
      EXPECT_EQ(self.log, (std::vector<std::string>{"init", "create_window", "run"}));
      // The page has to listen before on_ready is called, so that the deep link has a handler to
      // go to.
      self.callbacks.on_ipc(
          "vantir-app://localhost",
          R"({"cmd":"plugin:event|listen","args":{"event":"deep-link","handler":3}})",
          [](shell::IpcReply r) { EXPECT_TRUE(r.ok) << r.error; });
      // The fields are the kind, the exit code if there is one, the window's label and the event's
      // text.
      self.callbacks.on_run_event({shell::RunEvent::Kind::kReady, std::nullopt, {}, {}});
      self.callbacks.on_ready();
      self.callbacks.on_ready();  // the shell calls the hook once per process
      self.drain();
      // Counted after the drain, because scripts may be queued. Two on_ready calls must still give
      // a single script.
      deep_links = static_cast<int>(self.scripts().size());
      self.callbacks.on_run_event(
          {shell::RunEvent::Kind::kWindowEvent, std::nullopt, "main", "Resized(1280x800)"});
      self.callbacks.on_run_event(
          {shell::RunEvent::Kind::kWindowEvent, std::nullopt, "main", "CloseRequested"});
      // Sent once without a code and once with 3, to cover both texts: "none" and the number.
      self.callbacks.on_run_event({shell::RunEvent::Kind::kExitRequested, std::nullopt, {}, {}});
      self.callbacks.on_run_event({shell::RunEvent::Kind::kExitRequested, 3, {}, {}});
      self.callbacks.on_run_event({shell::RunEvent::Kind::kExit, 3, {}, {}});
      return 3;
    };
    return p;
  };
  EXPECT_EQ(run_with(options), 3);
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(deep_links, 1);
  EXPECT_EQ(platform->create_window_calls, 1);
  const auto& w = platform->window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "VantirPDF - Draw and Annotate on PDFs");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 800);
  EXPECT_EQ(w.height, 600);
  EXPECT_TRUE(w.center);
  EXPECT_TRUE(w.maximized);
  EXPECT_FALSE(w.drag_drop_enabled);
  EXPECT_EQ(w.icon_rgba, shell::generated::kWindowIcon);
  EXPECT_EQ(platform->options.scheme, "vantir-app");
  EXPECT_TRUE(platform->options.automation);
  EXPECT_EQ(platform->options.init_scripts, (std::vector<std::string>{"/* t */", "/* b */"}));
  // The folder before this name depends on the machine, so only the ending is compared.
  EXPECT_TRUE(platform->options.data_dir.ends_with("/local.vantirpdf.desktop"))
      << platform->options.data_dir;
  // The whole list is compared, so neither the listen call nor the deep link's delivery may write
  // a line of its own.
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "Other event: Ready", "Window event for main: Resized(1280x800)",
                         "Window event for main: CloseRequested", "Exit requested with code: none",
                         "Exit requested with code: 3", "Other event: Exit(3)"}));
}

TEST_F(Start, NoDisplayEndsWith101AndOneLine) {
  RunOptions options;
  options.command_line = {"vantirpdf"};
  options.platform_factory = [] {
    auto p = std::make_unique<FakePlatform>();
    p->init_ok = false;
    return p;
  };
  ::testing::internal::CaptureStderr();
  // The code is kept first and the capture ended before anything is checked; otherwise messages of
  // failed checks could land in the captured text.
  const int code = run_with(options);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_EQ(err, "error while building the VantirPDF application: cannot open display: :99\n");
}

TEST_F(Start, AFailingContextEndsWith101BeforeAnyWindow) {
  bool platform_made = false;
  RunOptions options;
  // Replaces the real context creation. run_with must catch the exception, put its text after the
  // fixed prefix and return 101.
  options.context_body = []() -> shell::AppContext {
    throw shell::ConfigError("invalid version \"2.19\"");
  };
  options.platform_factory = [&] {
    platform_made = true;
    return std::make_unique<FakePlatform>();
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_with(options), 101);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "the generated application context failed during its creation: invalid version "
            "\"2.19\"\n");
  // The factory was never called, so the context comes before the platform.
  EXPECT_FALSE(platform_made);
}

TEST_F(Start, TheContextIsCreatedOnItsOwnThreadWith8MiBStack) {
  std::size_t stack = 0;
  char name[32] = {};
  bool other_thread = false;
  // Taken outside the lambda, since pthread_self inside it names the new thread.
  const auto caller = pthread_self();
  shell::AppContext context;
  std::string error;
  bool thread_failed = true;
  // The results come back through the three pointers. `thread_failed` starts as true, so the call
  // itself has to clear it.
  ASSERT_TRUE(create_on_context_thread(
      [&] {
        // pthread_getattr_np reads the attributes of the running thread, here its actual stack
        // size. The filled attribute object has to be destroyed afterwards.
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        other_thread = !pthread_equal(pthread_self(), caller);
        // Ends with the real body, so the product name checked below comes from the real
        // configuration.
        return context_thread_body();
      },
      &context, &error, &thread_failed))
      << error;
  (void)name;
  EXPECT_FALSE(thread_failed);
  EXPECT_TRUE(other_thread);
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_EQ(context.config.product_name, "VantirPDF");
}

TEST(Program, AnUnparsableVersionEndsTheStartWith101) {
  // Runs a separate program with the environment unchanged, so the exit code and both streams are
  // those of a whole process.
  const auto r = run_program(VANTIR_BAD_CONFIG_PROGRAM, {}, {});
  EXPECT_EQ(r.code, 101);
  EXPECT_EQ(count_lines(r.err), 1) << r.err;
  EXPECT_NE(r.err.find("the generated application context failed during its creation"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("2.19"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");  // no window, no run event
}

#ifdef VANTIR_PROGRAM
TEST(Program, WithoutADisplayTheProgramEndsWith101) {
  // Both variables are removed, because either one could lead the program to a display on the
  // machine running the tests.
  const auto r = run_program(VANTIR_PROGRAM, {}, {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(r.code, 101);
  EXPECT_EQ(count_lines(r.err), 1) << r.err;
  // Only the beginning is compared; the reason after it comes from the real platform.
  EXPECT_TRUE(r.err.starts_with("error while building the VantirPDF application: ")) << r.err;
}
#endif

}  // namespace
}  // namespace vantir

// The state behind an application and its handles. Internal to the shell.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/resources.h"
#include "shell/worker_pool.h"

namespace vantir::shell {

namespace detail {

struct AppState {
  AppContext context;
  std::unique_ptr<Platform> platform;
  std::vector<std::unique_ptr<Plugin>> plugins;
  CommandHandler command_handler;
  SetupHook setup_hook;
  BulkHandler bulk_handler;
  Executor executor;
  std::unique_ptr<WorkerPool> pool;
  std::vector<std::string> command_line;
  std::vector<std::string> init_scripts;
  bool automation = false;
  EventRegistry events;
  ResourceTable resources;
  // Counts the pages loaded in the window: scripts meant for one page are
  // not evaluated in the next.
  std::atomic<std::uint64_t> page{0};
  std::string origin;
  std::thread::id main_thread;
  std::atomic<bool> stopped{false};
  std::once_flag setup_once;
  // Wakes callers of run_on_main_and_wait when the loop ends.
  std::mutex wait_mutex;
  std::condition_variable wait_cv;
};

}  // namespace detail

}  // namespace vantir::shell

// vantir-services: local stand-ins for the platform services of the web
// interface, on 127.0.0.1 only. Prints "listening on http://127.0.0.1:PORT"
// once ready and stops on SIGTERM or SIGINT.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "lib/options.h"
#include "lib/services_app.h"

using vantir::services::Options;
using vantir::services::parse_options;
using vantir::services::ServicesApp;

int main(int argc, char** argv) {
  auto parsed = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.help) {
    std::cout << vantir::services::usage();
    return 0;
  }
  if (!parsed.error.empty()) {
    std::cerr << "vantir-services: " << parsed.error << "\nRun with --help for the options.\n";
    return 2;
  }

  // Signals are taken by one waiting thread, never by a handler, so stopping
  // the server runs in ordinary code. Blocked before any thread starts, so
  // every thread inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  ServicesApp app(parsed.options);
  if (!app.error().empty() || app.bind(parsed.options.port) < 0) {
    std::cerr << "vantir-services: " << app.error() << "\n";
    return 1;
  }

  std::mutex mutex;
  std::condition_variable finished_cv;
  bool finished = false;
  std::thread waiter([&] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    {
      std::lock_guard lock(mutex);
      if (finished) return;
    }
    app.stop();
    // Open keep-alive connections and relay fetches end on their own
    // time-outs; nothing here needs them finished, so do not wait long.
    std::unique_lock lock(mutex);
    if (!finished_cv.wait_for(lock, std::chrono::seconds(2), [&] { return finished; })) {
      std::_Exit(0);
    }
  });

  std::cout << "listening on http://127.0.0.1:" << app.port() << std::endl;
  bool served = app.run();
  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  finished_cv.notify_all();
  // Wakes the waiter when serving ended without a signal.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return served ? 0 : 1;
}

// The services program as an object: every module registered on one router,
// bound to 127.0.0.1 only.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>

#include "lib/http/guarded_server.h"
#include "lib/http/router.h"
#include "options.h"

namespace vantir::services {
namespace backend {
class Backend;
}
class ConversionControl;

// Connections served at once at most; more wait for a free thread.
constexpr size_t kMaxConnectionThreads = 2048;

class ServicesApp {
 public:
  // Fails (error() non-empty) when a folder of the options is unusable.
  explicit ServicesApp(const Options& given);
  ServicesApp(const ServicesApp&) = delete;
  ServicesApp& operator=(const ServicesApp&) = delete;

  const std::string& error() const { return error_; }
  // Binds to 127.0.0.1:port (0: any free port); returns the port or -1.
  int bind(int port);
  // Serves until stop(); returns false when serving could not start.
  bool run();
  // Stops serving; running conversions are stopped and their children and
  // scratch folders removed first.
  void stop();
  int port() const { return port_; }

  const Router& router() const { return router_; }
  // Serves one connected socket and returns once it is closed.
  bool serve_socket(int sock, int assumed_port);

 private:
  Router router_;
  std::shared_ptr<backend::Backend> backend_;
  std::shared_ptr<ConversionControl> conversions_;
  std::unique_ptr<GuardedServer> guarded_;
  std::string error_;
  int port_ = -1;
  int listen_fd_ = -1;
};

}  // namespace vantir::services

// The HTTP server on libmicrohttpd: the library reads and frames requests
// (chunked bodies included), bounds each connection's memory and idle time
// and the number of connections; what is ours is small: the body limits of
// routes (refused by Content-Length before the body is read), the budget all
// bodies in flight share, the minimum rate of a body, and handing each
// request to a pool thread while the library's thread serves the others.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "guarded_server.h"
#include "message.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace vantir::services {

class ConnectionPool;

class MhdServer {
 public:
  using Handler = std::function<void(const Request&, Response&)>;
  // Shapes an answer the server makes itself (a body refused, a request cut
  // off): `res.status` is set, the body is the shaper's.
  using ErrorShaper = std::function<void(const Request&, Response&)>;

  MhdServer(Handler handler, ErrorShaper shaper);
  ~MhdServer();
  MhdServer(const MhdServer&) = delete;
  MhdServer& operator=(const MhdServer&) = delete;

  void set_limits(const RequestLimits& limits);
  // The body limit of a raw target (SIZE_MAX: none).
  void set_body_limit(std::function<size_t(std::string_view target)> limit);

  // Binds 127.0.0.1:port (0: any free port); the port or -1.
  int bind(int port);
  // Serves until stop().
  bool run();
  void stop();

  // Serves one connected socket (the fuzzer's socket pairs) and returns when
  // the server has closed it; `assumed_port` is named as the local port.
  bool serve_socket(int sock, int assumed_port);

  struct Exchange;  // one request and its answer
  static int on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                        const char* version, const char* upload_data, size_t* upload_data_size,
                        void** con_cls);

 private:
  bool start();
  int answer(MHD_Connection* connection, Exchange& ex, const char* upload_data,
             size_t* upload_data_size);
  int queue(MHD_Connection* connection, Exchange& ex, Response& res);
  void refuse(MHD_Connection* connection, Exchange& ex, int status);

  Handler handler_;
  ErrorShaper shaper_;
  RequestLimits limits_;
  std::shared_ptr<BodyBudget> budget_;
  std::function<size_t(std::string_view)> body_limit_;
  std::unique_ptr<ConnectionPool> workers_;
  MHD_Daemon* daemon_ = nullptr;
  int listen_fd_ = -1;
  int port_ = -1;
  int assumed_port_ = 0;
  std::mutex mutex_;
  std::condition_variable stopped_cv_;
  bool stopped_ = false;

  friend struct MhdCallbacks;
};

}  // namespace vantir::services

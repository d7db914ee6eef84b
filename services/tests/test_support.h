// Shared helpers of the services tests: a temporary folder, an in-process
// server on a free port and a raw HTTP client that sends targets unchanged.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "lib/services_app.h"
#include "support/scratch.h"

namespace vantir::services::testing {

// The scratch folder shared by the C++ test trees.
using TempDir = vantir::testing::TempDir;

class RunningApp {
 public:
  explicit RunningApp(const Options& options) : app_(options) {
    if (app_.bind(0) < 0) return;
    thread_ = std::thread([this] { app_.run(); });
  }
  ~RunningApp() {
    app_.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return app_.port(); }
  ServicesApp& app() { return app_; }
  // A client of the running services.
  httplib::Client client() const { return httplib::Client("127.0.0.1", port()); }

 private:
  ServicesApp app_;
  std::thread thread_;
};

// The base of fixtures that serve the scratch folder `web` as the web root
// from an in-process server: `serve` starts it with the other options given.
class ServingTest : public ::testing::Test {
 protected:
  void serve(Options options = {}) {
    options.web_root = web.path();
    running = std::make_unique<RunningApp>(options);
  }
  httplib::Client client() const { return running->client(); }

  TempDir web;
  std::unique_ptr<RunningApp> running;
};

// A connection to 127.0.0.1:port; -1 when none could be made.
inline int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` as is to 127.0.0.1:port and returns everything received
// until the server closes the connection.
inline std::string raw_exchange(int port, const std::string& request) {
  const int fd = connect_loopback(port);
  std::string reply;
  if (fd < 0) return reply;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, n);
  ::close(fd);
  return reply;
}

// A GET for a raw target, with the connection closed after the answer.
inline std::string raw_get(int port, const std::string& target,
                           const std::string& extra_headers = "") {
  return raw_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers +
                                "Connection: close\r\n\r\n");
}

inline int status_of(const std::string& raw_reply) {
  if (raw_reply.size() < 12) return -1;
  return std::atoi(raw_reply.substr(9, 3).c_str());
}

}  // namespace vantir::services::testing

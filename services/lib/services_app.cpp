#include "services_app.h"

#include <sys/socket.h>

#include "backend/appwrite_api.h"
#include "file_response.h"
#include "info_services.h"
#include "page_functions.h"
#include "proxy_pdf.h"
#include "relay.h"
#include "static_site.h"
#include "test_docs.h"

namespace vantir::services {

ServicesApp::ServicesApp(const Options& given) : server_(std::make_unique<httplib::Server>()) {
  // Every folder is made canonical once, here: `make run-web` names them
  // relative to the repository, and the checks that a file lies inside its
  // folder compare canonical paths.
  Options options = given;
  auto web_root = canonical_root(options.web_root);
  if (!web_root) {
    error_ = "web root is not a directory: " + options.web_root.string();
    return;
  }
  options.web_root = *web_root;
  if (!options.test_docs.empty()) {
    auto docs = canonical_root(options.test_docs);
    if (!docs) {
      error_ = "test documents folder is not a directory: " + options.test_docs.string();
      return;
    }
    options.test_docs = *docs;
    add_test_docs(router_, *docs);
  }
  if (!options.search_index.empty()) {
    auto index = canonical_root(options.search_index);
    if (!index) {
      error_ = "search index not found: " + options.search_index.string();
      return;
    }
    options.search_index = *index;
  }
  if (!options.backend.data_dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options.backend.data_dir, ec);
    auto data = canonical_root(options.backend.data_dir);
    if (!data) {
      error_ = "cannot create the backend data folder " + options.backend.data_dir.string();
      return;
    }
    options.backend.data_dir = *data;
  }
  InfoServicesConfig info;
  info.test_docs = options.test_docs;
  info.search_index = options.search_index;
  if (auto failed = add_info_services(router_, info); !failed.empty()) {
    error_ = failed;
    return;
  }
  RelayConfig relay;
  relay.policy = options.fetch;
  relay.down = options.relay_a_down;
  add_relay(router_, "a", relay);
  relay.down = options.relay_b_down;
  add_relay(router_, "b", relay);
  add_proxy_pdf(router_, options.fetch);
  backend_ = backend::add_backend(router_, options.backend, error_);
  if (!backend_) return;
  add_page_functions(router_, options.word_conversion, options.consent_region);
  add_static_site(router_, *web_root);
  router_.install(*server_);

  // Each connection holds its thread while it is kept alive, so the pool is
  // the number of clients served at once: browsers keep several idle
  // connections per page, relay requests call back into this server, and
  // the share-lookup benchmark sends 200 at a time.
  server_->new_task_queue = [] { return new httplib::ThreadPool(256); };
  server_->set_keep_alive_timeout(2);
  server_->set_read_timeout(30);
  server_->set_write_timeout(30);
  server_->set_payload_max_length(size_t{256} << 20);
  // The listening socket is remembered so bind() can widen its backlog.
  server_->set_socket_options([this](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listen_fd_ = sock;
  });
}

int ServicesApp::bind(int port) {
  if (!error_.empty()) return -1;
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (port_ < 0) {
    error_ = "cannot listen on 127.0.0.1:" + std::to_string(port);
    return port_;
  }
  // The library listens with a backlog of 5: a burst of clients connecting
  // at once would have handshakes dropped and retried a second later.
  // Listening again on the bound socket only changes the backlog.
  if (listen_fd_ >= 0) ::listen(listen_fd_, SOMAXCONN);
  return port_;
}

bool ServicesApp::run() { return port_ >= 0 && server_->listen_after_bind(); }

void ServicesApp::stop() { server_->stop(); }

}  // namespace vantir::services

#include "services_app.h"

#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "lib/backend/appwrite_api.h"
#include "lib/conversion/page_functions.h"
#include "lib/fetch/proxy_pdf.h"
#include "lib/fetch/relay.h"
#include "lib/http/connection_pool.h"
#include "lib/http/file_response.h"
#include "lib/http/guarded_server.h"
#include "lib/site/info_services.h"
#include "lib/site/static_site.h"
#include "lib/site/test_docs.h"

namespace vantir::services {
namespace {

// An RFC 9110 token: what a method name may be made of.
bool is_token(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (!std::isalnum(c) && !std::strchr("!#$%&'*+-.^_`|~", c)) return false;
  }
  return true;
}

// The status of an error answer the library chose without knowing why the
// request failed: the connection tells when it was cut off (408) or its
// head too large (431); a well-formed request line with a method the
// library does not know is 501, as for the methods it knows but no route
// implements.
void settle_error_status(const httplib::Request& req, httplib::Response& res) {
  if (const ConnectionStream* conn = current_connection()) {
    if (conn->timed_out()) {
      res.status = 408;
      res.set_header("Connection", "close");
      return;
    }
    if (conn->body_refused()) {
      res.status = conn->body_refused();
      if (res.status == 503) res.set_header("Retry-After", "2");
      res.set_header("Connection", "close");
      return;
    }
    if (conn->framing_invalid()) {
      res.status = 400;
      res.set_header("Connection", "close");
      return;
    }
    if (conn->head_too_large()) {
      res.status = res.status == 414 ? 414 : 431;
      res.set_header("Connection", "close");
      return;
    }
  }
  if (current_connection() && !current_connection()->head_read()) {
    res.set_header("Connection", "close");
  }
  if (res.status == 400 && req.path.empty() && is_token(req.method) &&
      !is_served_method(req.method) && (req.version == "HTTP/1.1" || req.version == "HTTP/1.0") &&
      !req.target.empty()) {
    res.status = 501;
  }
}

// The routes work on our own request and answer; the server library's are
// turned into them and back at its edge.
Request to_request(const httplib::Request& in) {
  Request out;
  out.method = in.method;
  out.target = in.target;
  out.path = in.path;
  out.version = in.version;
  for (const auto& [name, value] : in.headers) out.headers.emplace(name, value);
  for (const auto& [name, value] : in.params) out.params.emplace(name, value);
  // The body and the parts' contents are the caller's to move in.
  for (const auto& [name, part] : in.files) {
    out.files.emplace(name, FormPart{part.name, {}, part.filename, part.content_type});
  }
  for (const auto& range : in.ranges) out.ranges.emplace_back(range.first, range.second);
  out.local_port = in.local_port;
  return out;
}

Response to_response(const httplib::Response& in) {
  Response out;
  out.status = in.status;
  for (const auto& [name, value] : in.headers) out.headers.emplace(name, value);
  out.body = in.body;
  return out;
}

class SinkOf final : public DataSink {
 public:
  explicit SinkOf(httplib::DataSink& sink) : sink_(sink) {}
  bool write(const char* data, size_t size) override { return sink_.write(data, size); }

 private:
  httplib::DataSink& sink_;
};

void put_response(Response in, httplib::Response& out) {
  const std::string version = out.version;
  out = httplib::Response();
  out.version = version;
  out.status = in.status;
  const std::string type = in.get_header_value("Content-Type");
  for (const auto& [name, value] : in.headers) {
    if (strcasecmp(name.c_str(), "Content-Type") != 0) out.headers.emplace(name, value);
  }
  if (in.content_provider) {
    out.set_content_provider(in.content_length, type,
                             [provider = std::move(in.content_provider)](
                                 size_t offset, size_t length, httplib::DataSink& sink) {
                               SinkOf ours(sink);
                               return provider(offset, length, ours);
                             });
  } else {
    out.body = std::move(in.body);
    if (in.has_header("Content-Type")) out.headers.emplace("Content-Type", type);
  }
}

// Hands every request of the server to the router; the methods no route is
// served with are answered 501 before the body is read.
void install(const Router& router, httplib::Server& server) {
  auto handler = [&router](const httplib::Request& req, httplib::Response& res) {
    // The body is moved, not copied: nothing reads it after the route.
    auto& taken = const_cast<httplib::Request&>(req);
    Request ours = to_request(req);
    ours.body = std::move(taken.body);
    auto from = taken.files.begin();
    for (auto& [name, part] : ours.files) part.content = std::move((from++)->second.content);
    Response answer = to_response(res);
    router.dispatch(ours, answer);
    // A route that answers whole clears the ranges.
    const_cast<httplib::Request&>(req).ranges.assign(ours.ranges.begin(), ours.ranges.end());
    put_response(std::move(answer), res);
  };
  // TRACE, CONNECT and PRI: known to the library, implemented by no route.
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (is_served_method(req.method)) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 501;
    return httplib::Server::HandlerResponse::Handled;
  });
  // Decoded paths may hold a newline, which "." would not match.
  const std::string any = R"([\s\S]*)";
  server.Get(any, handler);
  server.Post(any, handler);
  server.Put(any, handler);
  server.Patch(any, handler);
  server.Delete(any, handler);
  server.Options(any, handler);
}

// The SDK's error body for an answer the server made itself.
void shape_backend_error(const httplib::Request& req, httplib::Response& res) {
  Request ours = to_request(req);
  Response answer = to_response(res);
  backend::shape_error(ours, answer);
  const_cast<httplib::Request&>(req).ranges.assign(ours.ranges.begin(), ours.ranges.end());
  put_response(std::move(answer), res);
}

}  // namespace

ServicesApp::ServicesApp(const Options& given) {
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
  conversions_ = add_page_functions(router_, options.word_conversion, options.consent_region,
                                    options.backend.allowed_origins);
  add_download_paths(router_, options.backend.extension_url);
  add_static_site(router_, *web_root);
  // Bodies are held whole while a request is served: each route takes no
  // more than its work needs, refused before the body is read.
  router_.limit_body({"v1"}, options.backend.max_file_bytes + (size_t{1} << 20));
  for (const char* route : {"proxy-pdf", "search", "check-eu"}) {
    router_.limit_body({"api", route}, size_t{1} << 20);
  }
  router_.limit_body({"functions", "pdf-to-docx"}, kWordRequestBytes);
  guarded_ = std::make_unique<GuardedServer>();
  install(router_, *guarded_);

  // Errors the server answers itself (an oversized body, a fault while
  // answering, a request cut off or one the library could not parse) and the
  // router's own refusals of a /v1 request carry the SDK's error body, as
  // every other error of the backend does; elsewhere an error without a body
  // gets a short text. A request the library could not parse has no decoded
  // path: its raw target decides.
  auto is_backend = [](const httplib::Request& req) {
    std::string path = req.path.empty() ? req.target : req.path;
    if (req.path.empty() && current_connection()) {
      // Refused before even the target was taken (a request line too long
      // or malformed, a method missing): the line's second word is the
      // target when it is a path (the method may be garbage that starts
      // with a slash), else its first word that is a path.
      const std::string& line = current_connection()->request_line();
      std::vector<std::string> paths;
      for (size_t at = 0, word = 0; at < line.size(); ++word) {
        const auto end = std::min(line.find_first_of(" \t", at), line.size());
        if (end > at && line[at] == '/') {
          if (word == 1)
            paths.insert(paths.begin(), line.substr(at, end - at));
          else
            paths.push_back(line.substr(at, end - at));
        }
        at = end + 1;
      }
      if (!paths.empty()) path = paths.front();
    }
    path = path.substr(0, path.find('?'));
    return path == "/v1" || path.rfind("/v1/", 0) == 0;
  };
  guarded_->set_exception_handler(
      [is_backend](const httplib::Request& req, httplib::Response& res, std::exception_ptr) {
        res = httplib::Response();
        res.status = 500;
        if (!is_backend(req)) {
          res.set_content("Internal Server Error\n", "text/plain; charset=utf-8");
          return;
        }
        shape_backend_error(req, res);
      });
  guarded_->set_error_handler([is_backend](const httplib::Request& req, httplib::Response& res) {
    settle_error_status(req, res);
    if (is_backend(req)) {
      shape_backend_error(req, res);
      return httplib::Server::HandlerResponse::Handled;
    }
    // The server cuts any answer to the ranges left in the request; an error is sent whole.
    const_cast<httplib::Request&>(req).ranges.clear();
    if (!res.body.empty() || res.content_provider_)
      return httplib::Server::HandlerResponse::Unhandled;
    res.set_content(status_text(res.status) + "\n", "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  });

  // Each connection holds a thread while it is read, answered and kept
  // alive (browsers keep several idle connections per page, relay requests
  // call back into this server, the share-lookup benchmark sends 200 at a
  // time). The pool grows while every thread is taken, so idle or slow
  // connections never make a new client wait for a free thread; the limits
  // end them (by default: 2 s idle between requests, 10 s for a request's
  // head, a body and an answer at 64 KiB/s after 10 s, and 10 s without a
  // byte of a body or 30 s without progress while an answer is sent).
  guarded_->new_task_queue = [] { return new ConnectionPool(32, kMaxConnectionThreads); };
  RequestLimits limits = options.limits;
  // One body of the largest size the server takes always fits.
  limits.body_budget = std::max(limits.body_budget, options.max_body_bytes);
  guarded_->set_limits(limits);
  // No body past the server's own limit is read either: the library would
  // read such a body to its end before refusing it.
  guarded_->set_body_limit([this, most = options.max_body_bytes](std::string_view target) {
    return std::min(router_.body_limit(target), most);
  });
  guarded_->set_keep_alive_max_count(100);
  guarded_->set_payload_max_length(options.max_body_bytes);
  // The listening socket is remembered so bind() can widen its backlog.
  guarded_->set_socket_options([this](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listen_fd_ = sock;
  });
}

int ServicesApp::bind(int port) {
  if (!error_.empty()) return -1;
  if (port == 0) {
    port_ = guarded_->bind_to_any_port("127.0.0.1");
  } else {
    port_ = guarded_->bind_to_port("127.0.0.1", port) ? port : -1;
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

bool ServicesApp::run() {
  if (port_ < 0) return false;
  return guarded_->listen_after_bind();
}

void ServicesApp::stop() {
  if (conversions_) conversions_->stop();
  if (guarded_) guarded_->stop();
}

bool ServicesApp::serve_socket(int sock, int assumed_port) {
  return guarded_ && guarded_->serve_socket(sock, assumed_port);
}

}  // namespace vantir::services

#include "dropbox.h"

#include "lib/http/cors.h"
#include "site_answers.h"

namespace vantir::services {
namespace {

// The host a request was meant for: a forwarding proxy (the browser tests
// route Dropbox's hosts here) names it in X-Forwarded-Host.
std::string host_name(const Request& req) {
  std::string host = req.get_header_value("X-Forwarded-Host");
  if (host.empty()) host = req.get_header_value("Host");
  host = ascii_lower(host);
  auto colon = host.rfind(':');
  if (colon != std::string::npos && host.find(']') == std::string::npos) host.resize(colon);
  return host;
}

}  // namespace

void add_dropbox(Router& router, DropboxHosts hosts, std::filesystem::path test_docs) {
  router.add({"scl", "fi"}, {"GET", "OPTIONS"},
             with_preflight("GET, HEAD, OPTIONS", [hosts, test_docs](const RouteRequest& rr,
                                                                     Response& res) {
               const std::string host = host_name(rr.req);
               if (rr.rest.size() != 2) return send_text(res, 404, "Not Found");
               if (host == hosts.content) {
                 // The direct download needs the link's key and dl=1.
                 if (rr.target.query_value("rlkey").empty() || rr.target.query_value("dl") != "1") {
                   allow_any_origin(res);
                   return send_text(res, 400, "Bad Request");
                 }
                 return send_doc(rr, res, test_docs, {rr.rest[1]});
               }
               if (host == hosts.share) {
                 // The sharing link itself is a preview page, never the file.
                 res.set_header("Cache-Control", "no-store");
                 res.set_content(
                     "<!doctype html><title>Shared file</title><p>Preview of a shared file.</p>",
                     "text/html; charset=utf-8");
                 return;
               }
               send_text(res, 404, "Not Found");
             }));
}

}  // namespace vantir::services

/*
 * Registers one route per relay name and does the whole fetch inside the request handler. Each
 * check that fails sends a short text and returns, so fetch_public runs only for an accepted path,
 * a relay that is up and a link that is present.
 */
#include "relay.h"

#include "lib/http/cors.h"
#include "lib/http/message.h"

namespace vantir::services {

void add_relay(Router& router, const std::string& name, RelayConfig config) {
  router.add({"relay", name}, {"GET", "OPTIONS"},
             with_preflight("GET, HEAD, OPTIONS", [config = std::move(config)](
                                                      const RouteRequest& rr, Response& res) {
               // Set ahead of the checks, so that the error answers below carry it too and a page
               // can read why its link failed.
               allow_any_origin(res);
               res.set_header("Cache-Control", "no-store");
               if (!(rr.rest.empty() || (rr.rest.size() == 1 && rr.rest[0] == "raw"))) {
                 return send_text(res, 404, "Not Found");
               }
               if (config.down) return send_text(res, 502, "relay: unavailable");
               const std::string url = rr.target.query_value("url");
               if (url.empty()) return send_text(res, 400, "relay: missing url parameter");
               FetchResult fetched = fetch_public(url, config.policy);
               if (fetched.kind != FetchResult::Kind::kOk) {
                 return send_text(res, failure_status(fetched.kind), "relay: " + fetched.why);
               }
               res.status = fetched.status;
               res.body = std::move(fetched.body);
               res.set_header("Content-Type", fetched.content_type);
             }));
}

}  // namespace vantir::services

/*
 * Registers the route that fetches a linked document for a page and returns it inside a JSON
 * reply. The handler checks the request body, lets fetch_public do the checked download, and maps
 * each failure to a status and an error text.
 */
#include "proxy_pdf.h"

#include <nlohmann/json.hpp>

#include "lib/encoding/base64.h"
#include "lib/encoding/json_text.h"
#include "lib/http/message.h"

namespace vantir::services {
namespace {

void fail(Response& res, int status, const std::string& error) {
  res.status = status;
  res.set_content(nlohmann::json{{"success", false}, {"error", error}}.dump(), "application/json");
}

}  // namespace

void add_proxy_pdf(Router& router, FetchPolicy policy) {
  router.add({"api", "proxy-pdf"}, {"POST"},
             [policy = std::move(policy)](const RouteRequest& rr, Response& res) {
               // Set before the first return, so error replies are not cached either.
               res.set_header("Cache-Control", "no-store");
               if (!rr.rest.empty()) return send_text(res, 404, "Not Found");
               auto body = read_json(rr.req.body);
               // The order matters: the value has to be an object holding the key before
               // body["url"] is looked up and read as a string.
               if (body.is_discarded() || !body.is_object() || !body.contains("url") ||
                   !body["url"].is_string() || body["url"].get<std::string>().empty()) {
                 return fail(res, 400, "URL is required");
               }
               FetchResult fetched = fetch_public(body["url"].get<std::string>(), policy);
               if (fetched.kind != FetchResult::Kind::kOk) {
                 return fail(res, failure_status(fetched.kind), fetched.why);
               }
               // kOk only means that an answer arrived, so its status is judged here.
               if (fetched.status < 200 || fetched.status > 299) {
                 return fail(res, 502, "the PDF server answered " + std::to_string(fetched.status));
               }
               res.status = 200;
               res.set_content(
                   nlohmann::json{{"success", true}, {"data", encode_base64(fetched.body)}}.dump(),
                   "application/json");
             });
}

}  // namespace vantir::services

/*
 * Serves POST /api/proxy-pdf by fetching the link given in a JSON body and returning its bytes as
 * base64 inside JSON. The handler checks the path, then the body, and only then calls fetch_public
 * under the policy it captured. The first step that fails ends the request.
 */
#include "proxy_pdf.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "json_text.h"

namespace vantir::services {
namespace {

// Each 3 bytes become 4 digits. For 5 bytes, (5 + 2) / 3 * 4 reserves 8 characters: the loop takes
// 3 bytes, and the 2 left over give three digits and one "=". Empty input gives an empty string.
std::string base64(const std::string& in) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t n =
        uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
    out += {table[n >> 18], table[(n >> 12) & 63], table[(n >> 6) & 63], table[n & 63]};
  }
  if (i + 1 == in.size()) {
    const uint32_t n = uint32_t(uint8_t(in[i])) << 16;
    out += {table[n >> 18], table[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const uint32_t n = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8;
    out += {table[n >> 18], table[(n >> 12) & 63], table[(n >> 6) & 63], '='};
  }
  return out;
}

void fail(httplib::Response& res, int status, const std::string& error) {
  res.status = status;
  res.set_content(nlohmann::json{{"success", false}, {"error", error}}.dump(), "application/json");
}

}  // namespace

void add_proxy_pdf(Router& router, FetchPolicy policy) {
  router.add({"api", "proxy-pdf"}, {"POST"},
             [policy = std::move(policy)](const RouteRequest& rr, httplib::Response& res) {
               res.set_header("Cache-Control", "no-store");
               if (!rr.rest.empty()) return send_text(res, 404, "Not Found");
               auto body = read_json(rr.req.body);
               // The type is tested before get<std::string>(), which throws on a value that is not
               // a string.
               if (body.is_discarded() || !body.is_object() || !body.contains("url") ||
                   !body["url"].is_string() || body["url"].get<std::string>().empty()) {
                 return fail(res, 400, "URL is required");
               }
               FetchResult fetched = fetch_public(body["url"].get<std::string>(), policy);
               if (fetched.kind != FetchResult::Kind::kOk) {
                 return fail(res, failure_status(fetched.kind), fetched.why);
               }
               // The target's own status survives only in the text: its 404 becomes a 502 here.
               if (fetched.status < 200 || fetched.status > 299) {
                 return fail(res, 502, "the PDF server answered " + std::to_string(fetched.status));
               }
               res.status = 200;
               // Base64 also keeps raw bytes out of dump(), which throws on invalid UTF-8.
               res.set_content(
                   nlohmann::json{{"success", true}, {"data", base64(fetched.body)}}.dump(),
                   "application/json");
             });
}

}  // namespace vantir::services

/*
 * Serves the files of one folder under two paths that differ in whether other origins may read
 * them. The same handler is registered twice, and `cors` selects the path, the header and what
 * with_preflight() is told, so these three stay in step.
 */
#include "test_docs.h"

#include "lib/http/cors.h"
#include "lib/http/file_response.h"

namespace vantir::services {

void add_test_docs(Router& router, std::filesystem::path dir) {
  for (const bool cors : {true, false}) {
    router.add({"docs", cors ? "cors" : "nocors"}, {"GET", "OPTIONS"},
               with_preflight(
                   "GET, HEAD, OPTIONS",
                   [dir, cors](const RouteRequest& rr, Response& res) {
                     if (cors) allow_any_origin(res);
                     res.set_header("Cache-Control", "no-store");
                     LookupResult found = lookup_below(dir, rr.rest);
                     // An empty path and a folder get 404 before send_file() is reached; a path
                     // that leads outside the folder gets 403.
                     if (rr.rest.empty() || found.kind == Lookup::kMissing ||
                         found.kind == Lookup::kDirectory) {
                       return send_text(res, 404, "Not Found");
                     }
                     if (found.kind == Lookup::kOutside) return send_text(res, 403, "Forbidden");
                     if (!send_file(rr.req, res, found.path)) send_text(res, 404, "Not Found");
                   },
                   cors));
  }
}

}  // namespace vantir::services

// "/api/proxy-pdf": POST {"url": "<link>"} answered by {"success": true,
// "data": "<the body in base64>"}, for the sharing page when a linked PDF
// cannot be fetched directly. The link is fetched under the public-fetch
// rules (public_fetch.h). Failures answer {"success": false, "error": text}
// with 400 (no or malformed link), 403 (refused target), 413 (too large),
// 504 (timeout, the text says "timeout"), or 502 (unreachable, or the target
// answered a status outside 200-299). Same-origin only: no CORS headers.
#pragma once

#include "lib/http/router.h"
#include "public_fetch.h"

namespace vantir::services {

void add_proxy_pdf(Router& router, FetchPolicy policy);

}  // namespace vantir::services

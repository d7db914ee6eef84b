// Stand-ins for the two CORS relays the interface falls back on when a link
// cannot be fetched directly: "/relay/a/?url=<encoded link>" and
// "/relay/b/?url=..." (also ".../raw?url="). They answer the target's status
// and bytes with "Access-Control-Allow-Origin: *".
//
// Targets are fetched under the public-fetch rules (public_fetch.h): http and
// https links of public hosts only, redirects checked hop by hop, a size cap
// and a timeout; local test hosts only through the allow-list. A refused
// link gets 403, a malformed one 400, an oversized body 413, a timeout 504
// and an unreachable target 502, each with a short text.
#pragma once

#include "lib/http/router.h"
#include "public_fetch.h"

namespace vantir::services {

struct RelayConfig {
  bool down = false;  // answer 502 to everything (tests of the relay order)
  FetchPolicy policy;
};

// Registers "/relay/<name>/".
void add_relay(Router& router, const std::string& name, RelayConfig config);

}  // namespace vantir::services

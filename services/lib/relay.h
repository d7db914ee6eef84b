// Stand-ins for the two CORS relays the interface falls back on when a link
// cannot be fetched directly: "/relay/a/?url=<encoded link>" and
// "/relay/b/?url=..." (also ".../raw?url="). They answer the target's status
// and bytes with "Access-Control-Allow-Origin: *".
//
// Being local stand-ins, they fetch only http:// links on 127.0.0.1 or
// localhost (or a host name configured as an alias of 127.0.0.1); every other
// target is refused with 403, so the program cannot be used to reach other
// hosts. Bodies are capped and fetches time out.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "router.h"

namespace vantir::services {

struct RelayConfig {
  bool down = false;  // answer 502 to everything (tests of the relay order)
  std::vector<std::string> host_aliases;
  size_t max_bytes = size_t{100} << 20;
  std::chrono::milliseconds timeout{30000};  // per read and for the whole fetch
  int max_redirects = 5;
};

struct RelayTarget {
  std::string host;  // lower case, as written in the link
  int port = 80;
  std::string path;  // path and query, safe to put on a request line
};

// Checks a link; on refusal returns nullopt and says why.
std::optional<RelayTarget> parse_relay_target(std::string_view url,
                                              const std::vector<std::string>& host_aliases,
                                              std::string& why);

// The link a redirect's Location names, resolved against the current target.
std::string resolve_location(const RelayTarget& base, std::string_view location);

struct RelayAnswer {
  int status = 502;
  std::string content_type;
  std::string body;
};

// Fetches the target (following redirects that stay allowed) and returns what
// the relay answers: the target's status and bytes, or 403/502/504 with a
// short text.
RelayAnswer relay_fetch(const RelayTarget& target, const RelayConfig& config);

// Registers "/relay/<name>/" for each named relay.
void add_relay(Router& router, const std::string& name, RelayConfig config);

}  // namespace vantir::services

// Fetching a link on behalf of a page (the PDF relay and the CORS relays):
// http and https only, public hosts only. Every hop of a redirect is checked
// anew: its name is resolved here, every address it resolves to must be
// public (not loopback, private, link-local, unique-local, multicast,
// unspecified or reserved, in IPv4 or IPv6 form, including IPv4 mapped into
// IPv6), and the connection goes to one of exactly those checked addresses.
// Host names on the test allow-list skip the public test (tests and local
// documents); nothing else does. Bodies are capped and the whole fetch,
// redirects included, has one deadline.
#pragma once

#include <netinet/in.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace vantir::services {

// An IPv4 or IPv6 address (IPv4 as 4 bytes).
struct IpAddress {
  int family = AF_INET;
  std::array<uint8_t, 16> bytes{};
  std::string text() const;
  bool operator<(const IpAddress& o) const {
    return std::tie(family, bytes) < std::tie(o.family, o.bytes);
  }
  bool operator==(const IpAddress& o) const = default;
};

std::optional<IpAddress> parse_ip(const std::string& text);

// True for an address of the public internet.
bool is_public_address(const IpAddress& address);

struct FetchPolicy {
  // Host names (or address literals) allowed whatever they resolve to.
  std::vector<std::string> test_hosts;
  size_t max_bytes = size_t{100} << 20;
  std::chrono::milliseconds timeout{30000};
  int max_redirects = 5;
  // Tests only, never set from the command line: names resolved without DNS,
  // and addresses whose connections go to another address (a stand-in for
  // the outside network, so a "public" host can be served from loopback).
  std::map<std::string, std::vector<std::string>> test_resolve;
  std::map<std::string, std::string> test_connect;
  // Fuzzing only: no name is looked up but through test_resolve and no
  // connection is ever opened; every check before those runs as usual.
  bool test_offline = false;
};

struct FetchResult {
  enum class Kind { kOk, kBadLink, kRefused, kTooLarge, kTimeout, kFailed };
  Kind kind = Kind::kFailed;
  int status = 0;  // the target's status for kOk
  std::string content_type;
  std::string body;
  std::string why;  // for everything but kOk
};

// Fetches `url` under the policy, following at most max_redirects redirects.
FetchResult fetch_public(const std::string& url, const FetchPolicy& policy);

// The HTTP status a relay answers for a failed fetch: 400 bad link, 403
// refused target, 413 too large, 504 timeout, 502 otherwise.
int failure_status(FetchResult::Kind kind);

}  // namespace vantir::services

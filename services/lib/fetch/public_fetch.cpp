/*
 * Fetches an http or https link while connecting only to addresses that were checked first.
 * fetch_public loops over hops: check_hop parses the link, resolves the host and checks the
 * addresses, then curl makes one request pinned to them, and a redirect sends its target through
 * the same checks. Hop holds what was checked; Transfer carries it to the curl callbacks, which
 * set flags there to say why they stopped the request. The check must come before the request, and
 * name resolution must not be repeated in between, or the address connected to could differ from
 * the one checked.
 */
#include "public_fetch.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

namespace vantir::services {
namespace {

std::string lower(std::string s) {
  // The unsigned char parameter matters because tolower is undefined for negative char values.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool in_v4(const uint8_t* a, uint32_t net, int bits) {
  const uint32_t v = uint32_t{a[0]} << 24 | uint32_t{a[1]} << 16 | uint32_t{a[2]} << 8 | a[3];
  // Zero bits is a case of its own because shifting a 32-bit value by 32 is undefined.
  const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  return (v & mask) == (net & mask);
}

constexpr uint32_t v4(int a, int b, int c, int d) {
  return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d);
}

// An IPv4 address is public unless it falls in one of these ranges, which include the private,
// loopback, link-local, documentation and multicast blocks.
bool public_v4(const uint8_t* a) {
  static const std::pair<uint32_t, int> blocked[] = {
      {v4(0, 0, 0, 0), 8},      {v4(10, 0, 0, 0), 8},     {v4(100, 64, 0, 0), 10},
      {v4(127, 0, 0, 0), 8},    {v4(169, 254, 0, 0), 16}, {v4(172, 16, 0, 0), 12},
      {v4(192, 0, 0, 0), 24},   {v4(192, 0, 2, 0), 24},   {v4(192, 88, 99, 0), 24},
      {v4(192, 168, 0, 0), 16}, {v4(198, 18, 0, 0), 15},  {v4(198, 51, 100, 0), 24},
      {v4(203, 0, 113, 0), 24}, {v4(224, 0, 0, 0), 4},    {v4(240, 0, 0, 0), 4},
  };
  for (const auto& [net, bits] : blocked) {
    if (in_v4(a, net, bits)) return false;
  }
  return true;
}

// Compares the first `bits` bits, byte by byte. With 23 bits the third byte has 7 bits left, so
// its mask is 0xfe and both 0x00 and 0x01 match a prefix byte of 0x00. `prefix` must list enough
// bytes to cover `bits`, since the comparison ends with the list.
bool prefix_is(const std::array<uint8_t, 16>& b, std::initializer_list<uint8_t> prefix, int bits) {
  int i = 0;
  for (uint8_t p : prefix) {
    const int take = std::min(8, bits - i * 8);
    if (take <= 0) break;
    const uint8_t mask = static_cast<uint8_t>(0xff << (8 - take));
    if ((b[i] & mask) != (p & mask)) return false;
    ++i;
  }
  return true;
}

struct CurlInit {
  CurlInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// One link of the redirect chain after its checks. The transfer uses these values rather than the
// original text, so what is requested is what was checked.
struct Hop {
  std::string url;   // normalized by the URL parser
  std::string host;  // as the URL names it, brackets removed
  long port = 0;
  std::vector<IpAddress> addresses;  // checked
};

// State shared with curl's callbacks during one request. The policy and hop are borrowed and must
// outlive the transfer; the flags keep the real reason for a stop, which curl's own error code
// would not show.
struct Transfer {
  const FetchPolicy* policy;
  const Hop* hop;
  std::string body;
  bool too_large = false;
  bool connected_elsewhere = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Counts the bytes that really arrive, so the limit holds even when the server announces no
  // length. A body of exactly max_bytes still passes.
  if (t->body.size() + n > t->policy->max_bytes) {
    t->too_large = true;
    // Taking fewer bytes than offered makes curl abort the transfer with a write error.
    return 0;
  }
  t->body.append(data, n);
  return n;
}

// Copies the address without its port, in network order, so bytes[0] is the leading number of a
// dotted address. Other families give nullopt, which callers skip or refuse.
std::optional<IpAddress> from_sockaddr(const sockaddr* sa) {
  IpAddress a;
  if (sa->sa_family == AF_INET) {
    a.family = AF_INET;
    std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
    return a;
  }
  if (sa->sa_family == AF_INET6) {
    a.family = AF_INET6;
    std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
    return a;
  }
  return std::nullopt;
}

// Every connection curl opens passes here: only the addresses this hop
// checked may be connected to.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  // No flag is set here, so an offline test sees an ordinary failed connection and not a refusal.
  if (t->policy->test_offline) return CURL_SOCKET_BAD;
  auto ip = from_sockaddr(&address->addr);
  if (!ip || std::find(t->hop->addresses.begin(), t->hop->addresses.end(), *ip) ==
                 t->hop->addresses.end()) {
    t->connected_elsewhere = true;
    return CURL_SOCKET_BAD;
  }
  // Runs after the check, so a test can send a checked address to another IPv4 one. The port stays
  // as it was.
  if (auto to = t->policy->test_connect.find(ip->text()); to != t->policy->test_connect.end()) {
    auto target = parse_ip(to->second);
    if (target && target->family == AF_INET && address->family == AF_INET) {
      std::memcpy(&reinterpret_cast<sockaddr_in*>(&address->addr)->sin_addr, target->bytes.data(),
                  4);
    }
  }
  return ::socket(address->family, address->socktype, address->protocol);
}

FetchResult failure(FetchResult::Kind kind, std::string why) {
  FetchResult r;
  r.kind = kind;
  r.why = std::move(why);
  return r;
}

// Parses and checks one hop's link; resolves and checks its addresses.
std::optional<Hop> check_hop(const std::string& url, const FetchPolicy& policy,
                             FetchResult& error) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  // CURLU_NON_SUPPORT_SCHEME lets links with schemes unknown to curl parse, so they reach the
  // scheme check below and are refused (403) instead of being reported as malformed (400).
  if (url.size() > 8192 ||
      curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    error = failure(FetchResult::Kind::kBadLink, "not a valid link");
    return std::nullopt;
  }
  // curl allocates each part it returns, so the text is copied and curl's buffer freed. A part the
  // link lacks gives nullopt.
  auto part = [&](CURLUPart which, unsigned flags = 0) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(u.get(), which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
  };
  const std::string scheme = lower(part(CURLUPART_SCHEME).value_or(""));
  if (scheme != "http" && scheme != "https") {
    error = failure(FetchResult::Kind::kRefused, "only http and https links are fetched");
    return std::nullopt;
  }
  if (part(CURLUPART_USER) || part(CURLUPART_PASSWORD)) {
    error = failure(FetchResult::Kind::kRefused, "links with credentials are not fetched");
    return std::nullopt;
  }
  Hop hop;
  hop.host = lower(part(CURLUPART_HOST).value_or(""));
  // The URL parser keeps the brackets of an IPv6 host, but parse_ip needs the bare address.
  if (hop.host.size() > 2 && hop.host.front() == '[' && hop.host.back() == ']') {
    hop.host = hop.host.substr(1, hop.host.size() - 2);
    if (auto zone = hop.host.find('%'); zone != std::string::npos) {
      error = failure(FetchResult::Kind::kRefused, "scoped addresses are not fetched");
      return std::nullopt;
    }
  }
  // CURLU_DEFAULT_PORT fills in the scheme's port when the link names none, such as 443 for https.
  const std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  hop.port = std::strtol(port.c_str(), nullptr, 10);
  auto full = part(CURLUPART_URL);
  if (hop.host.empty() || hop.port <= 0 || hop.port > 65535 || !full) {
    error = failure(FetchResult::Kind::kBadLink, "the link has no usable host");
    return std::nullopt;
  }
  hop.url = *full;

  // Addresses come from the first source that applies: an address written in the link, a test's
  // fixed answers, then the system resolver, which offline tests never reach.
  if (auto literal = parse_ip(hop.host)) {
    hop.addresses.push_back(*literal);
  } else if (auto fixed = policy.test_resolve.find(hop.host); fixed != policy.test_resolve.end()) {
    for (const auto& text : fixed->second) {
      if (auto a = parse_ip(text)) hop.addresses.push_back(*a);
    }
  } else if (!policy.test_offline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Asking for stream sockets alone keeps the resolver from listing an address once per socket
    // type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(hop.host.c_str(), nullptr, &hints, &found) == 0) {
      for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        auto a = from_sockaddr(ai->ai_addr);
        if (a && std::find(hop.addresses.begin(), hop.addresses.end(), *a) == hop.addresses.end()) {
          hop.addresses.push_back(*a);
        }
      }
      freeaddrinfo(found);
    }
  }
  if (hop.addresses.empty()) {
    error = failure(FetchResult::Kind::kFailed, "cannot resolve " + hop.host);
    return std::nullopt;
  }
  const bool test_host = std::find(policy.test_hosts.begin(), policy.test_hosts.end(), hop.host) !=
                         policy.test_hosts.end();
  if (!test_host) {
    // One address that is not public refuses the whole host, even when others are public, since
    // curl may connect to any of the pinned ones. Only hosts listed in test_hosts skip this.
    for (const auto& a : hop.addresses) {
      if (!is_public_address(a)) {
        error = failure(FetchResult::Kind::kRefused,
                        hop.host + " resolves to " + a.text() + ", which is not a public address");
        return std::nullopt;
      }
    }
  }
  return hop;
}

}  // namespace

std::string IpAddress::text() const {
  // INET6_ADDRSTRLEN has room for both families, and the zeroed buffer gives an empty string if
  // inet_ntop fails.
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(family, bytes.data(), buf, sizeof buf);
  return buf;
}

std::optional<IpAddress> parse_ip(const std::string& text) {
  IpAddress a;
  // inet_pton takes only the dotted-quad form; names like "0x7f.1" are left
  // to the resolver, whose answers are checked all the same.
  if (inet_pton(AF_INET, text.c_str(), a.bytes.data()) == 1) {
    a.family = AF_INET;
    return a;
  }
  if (inet_pton(AF_INET6, text.c_str(), a.bytes.data()) == 1) {
    a.family = AF_INET6;
    return a;
  }
  return std::nullopt;
}

bool is_public_address(const IpAddress& a) {
  if (a.family == AF_INET) return public_v4(a.bytes.data());
  const auto& b = a.bytes;
  // IPv4-mapped (::ffff:0:0/96) and NAT64 (64:ff9b::/96): the IPv4 inside decides.
  static const std::array<uint8_t, 12> mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static const std::array<uint8_t, 12> nat64 = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::equal(mapped.begin(), mapped.end(), b.begin()) ||
      std::equal(nat64.begin(), nat64.end(), b.begin())) {
    return public_v4(b.data() + 12);
  }
  // Global unicast is 2000::/3; everything else (::, ::1, IPv4-compatible,
  // fc00::/7, fe80::/10, fec0::/10, ff00::/8, ...) is not public.
  if (!prefix_is(b, {0x20}, 3)) return false;
  if (prefix_is(b, {0x20, 0x01, 0x0d, 0xb8}, 32)) return false;  // documentation
  if (prefix_is(b, {0x20, 0x01, 0x00}, 23)) return false;        // protocol assignments, Teredo
  // A 6to4 address holds its IPv4 address in bytes 2 to 5, so 2002:0a00:0001:: is judged as
  // 10.0.0.1.
  if (prefix_is(b, {0x20, 0x02}, 16)) return public_v4(b.data() + 2);  // 6to4
  return true;
}

int failure_status(FetchResult::Kind kind) {
  switch (kind) {
    case FetchResult::Kind::kBadLink:
      return 400;
    case FetchResult::Kind::kRefused:
      return 403;
    case FetchResult::Kind::kTooLarge:
      return 413;
    case FetchResult::Kind::kTimeout:
      return 504;
    default:
      return 502;
  }
}

// Returns kOk for any final answer, whatever its status: a 404, or a 3xx without a target, comes
// back with its body, and the caller judges it.
FetchResult fetch_public(const std::string& first_url, const FetchPolicy& policy) {
  // A static local is initialized once even when several threads arrive together, so curl's global
  // setup is not repeated per fetch.
  static CurlInit init;
  using clock = std::chrono::steady_clock;
  // One deadline covers all hops, so a chain of redirects cannot win more time. The system
  // resolver is not interrupted by it; the time it took is seen afterwards.
  const auto deadline = clock::now() + policy.timeout;
  std::string url = first_url;
  for (int hop_number = 0;; ++hop_number) {
    FetchResult error;
    std::optional<Hop> hop = check_hop(url, policy, error);
    if (!hop) return error;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    // Must come before the options below, because curl reads a timeout of 0 as no limit.
    if (left <= 0)
      return failure(FetchResult::Kind::kTimeout, "the target did not answer in time (timeout)");

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    Transfer transfer{&policy, &*hop, {}, false, false};
    // Pins the name to the checked addresses, so curl never resolves it anew.
    std::string pin = hop->host + ":" + std::to_string(hop->port) + ":";
    for (size_t i = 0; i < hop->addresses.size(); ++i) {
      if (i) pin += ",";
      pin += hop->addresses[i].family == AF_INET6 ? "[" + hop->addresses[i].text() + "]"
                                                  : hop->addresses[i].text();
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve(
        curl_slist_append(nullptr, pin.c_str()), curl_slist_free_all);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Accept: application/pdf,*/*"), curl_slist_free_all);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, hop->url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // curl must not follow redirects itself, or their targets would miss check_hop.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
    // An empty proxy overrides the proxy variables of the environment. Through a proxy, curl would
    // connect to the proxy's address, and the target's name could be resolved there.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    // Keeps curl from using signals for its timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    // With 30000 ms left, connecting may take 10000; with 4000 left, 4000.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, std::min(10000L, static_cast<long>(left)));
    // Stops early when the announced size is already too large; on_body enforces the same limit on
    // the bytes received.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(policy.max_bytes));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, "vantir-services-fetch");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &transfer);
    const CURLcode rc = curl_easy_perform(c);
    // The flags are checked before the general curl errors, because a stop by a callback also
    // makes rc an error and would otherwise be reported as a plain failure.
    if (transfer.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
      return failure(FetchResult::Kind::kTooLarge,
                     "the target is larger than " + std::to_string(policy.max_bytes) + " bytes");
    }
    if (transfer.connected_elsewhere) {
      return failure(FetchResult::Kind::kRefused, "connection to an unchecked address refused");
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      return failure(FetchResult::Kind::kTimeout, "the target did not answer in time (timeout)");
    }
    if (rc != CURLE_OK) {
      return failure(FetchResult::Kind::kFailed,
                     std::string("cannot fetch the target: ") + curl_easy_strerror(rc));
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    // curl gives the redirect target as an absolute link, with a relative Location already
    // resolved against the current one.
    if (status >= 300 && status < 400 && location && *location) {
      // With max_redirects at 3, hops 0, 1 and 2 may redirect and a redirect from hop 3 fails, so
      // at most four requests are made.
      if (hop_number >= policy.max_redirects) {
        return failure(FetchResult::Kind::kFailed, "too many redirects");
      }
      // Copies the text, since `location` belongs to the curl handle that is freed when this round
      // of the loop ends.
      url = location;
      continue;
    }
    FetchResult ok;
    ok.kind = FetchResult::Kind::kOk;
    ok.status = static_cast<int>(status);
    char* type = nullptr;
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type);
    // The type text also belongs to the handle and is copied here; an answer without a type is
    // labelled as plain bytes.
    ok.content_type = type && *type ? type : "application/octet-stream";
    ok.body = std::move(transfer.body);
    return ok;
  }
}

}  // namespace vantir::services

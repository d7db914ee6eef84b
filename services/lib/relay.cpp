/*
 * Fetches a link on behalf of a browser page and hands back the target's status, type and bytes
 * with CORS headers. A link first becomes a RelayTarget in parse_relay_target, the one place where
 * hosts are checked. relay_fetch then requests it and sends every redirect through
 * resolve_location and the same check before following it. Refusals and failures become short text
 * answers. Requests share no changing state, since the handler only reads its captured config.
 */
#include "relay.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>

#include "cors.h"

namespace vantir::services {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters, as std::tolower is undefined for negative values.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Escapes what may not stand on a request line (spaces, control bytes and
// CR/LF above all); existing escapes are kept.
std::string request_line_safe(std::string_view path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    // Bytes from 0x7f up are escaped one by one, so a two-byte UTF-8 letter C3 A9 becomes
    // "%C3%A9". "%" is not in the list, which is what keeps existing escapes whole.
    if (c <= 0x20 || c >= 0x7f ||
        std::string_view("\"<>\\^`{|}").find(c) != std::string_view::npos) {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

RelayAnswer text_answer(int status, const std::string& text) {
  return {status, "text/plain; charset=utf-8", text + "\n"};
}

}  // namespace

std::optional<RelayTarget> parse_relay_target(std::string_view url,
                                              const std::vector<std::string>& host_aliases,
                                              std::string& why) {
  url = url.substr(0, url.find('#'));
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size() || lower(url.substr(0, kScheme.size())) != kScheme) {
    why = "only http:// links are relayed";
    return std::nullopt;
  }
  url.remove_prefix(kScheme.size());
  size_t authority_end = url.find_first_of("/?");
  std::string_view authority = url.substr(0, authority_end);
  std::string_view rest =
      authority_end == std::string_view::npos ? std::string_view() : url.substr(authority_end);
  // Refusing "@" rules out user info, where "localhost@other" would really name the host "other".
  // Refusing brackets rules out IPv6 literals.
  if (authority.find_first_of("@\\%[] \t\r\n") != std::string_view::npos) {
    why = "link has a malformed or unsupported host part";
    return std::nullopt;
  }
  RelayTarget target;
  size_t colon = authority.find(':');
  target.host = lower(authority.substr(0, colon));
  if (colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    // An empty port, as in "localhost:", keeps the default of 80.
    if (!port.empty()) {
      // from_chars stops at the first character that is not a digit, so "80x" is caught by the end
      // check, "99999" by the range and a number too big for int by ec.
      auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), target.port);
      if (ec != std::errc() || end != port.data() + port.size() || target.port < 1 ||
          target.port > 65535) {
        why = "link has a bad port";
        return std::nullopt;
      }
    }
  }
  // The name is compared as text and never resolved. Aliases are lowered too, because target.host
  // already is.
  bool allowed = target.host == "127.0.0.1" || target.host == "localhost";
  for (const auto& alias : host_aliases) allowed = allowed || target.host == lower(alias);
  if (!allowed) {
    why = "only links on this machine (127.0.0.1, localhost) are relayed";
    return std::nullopt;
  }
  std::string path(rest);
  if (path.empty() || path.front() != '/') path.insert(0, "/");
  target.path = request_line_safe(path);
  return target;
}

std::string resolve_location(const RelayTarget& base, std::string_view location) {
  const std::string origin = "http://" + base.host + ":" + std::to_string(base.port);
  if (location.find("://") != std::string_view::npos) return std::string(location);
  // A location starting with "//" names its own host and takes only the scheme from the base.
  if (location.substr(0, 2) == "//") return "http:" + std::string(location);
  if (!location.empty() && location.front() == '/') return origin + std::string(location);
  // The query goes first, so that a slash inside it is not taken for a folder. With base path
  // "/a/b?x=/c" and location "d", this leaves "/a/b", then "/a/", and the result ends in "/a/d".
  std::string dir = base.path.substr(0, base.path.find('?'));
  dir = dir.substr(0, dir.rfind('/') + 1);
  return origin + dir + std::string(location);
}

RelayAnswer relay_fetch(const RelayTarget& first, const RelayConfig& config) {
  using clock = std::chrono::steady_clock;
  // One deadline covers all hops, so a chain of redirects does not get fresh time for each.
  const auto deadline = clock::now() + config.timeout;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(config.timeout);
  // The client takes seconds and microseconds apart: 1500 ms becomes 1 s and 500000 us.
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(config.timeout - seconds);
  RelayTarget target = first;
  for (int hop = 0;; ++hop) {
    // Every allowed host is this machine: connect to the loopback address
    // itself, never through name resolution.
    httplib::Client cli("127.0.0.1", target.port);
    cli.set_connection_timeout(5, 0);
    cli.set_read_timeout(seconds.count(), micros.count());
    cli.set_write_timeout(10, 0);
    // Redirects are followed by this loop instead, so that each new target passes
    // parse_relay_target.
    cli.set_follow_location(false);
    // The path was already escaped by request_line_safe.
    cli.set_url_encode(false);
    cli.set_keep_alive(false);
    httplib::Headers headers{
        {"Host", target.host + ":" + std::to_string(target.port)},
        {"Accept", "*/*"},
        {"User-Agent", "vantir-services-relay"},
    };
    std::string body;
    // A callback that returns false only cancels the request, so these flags record why.
    bool too_large = false;
    bool too_slow = false;
    auto result = cli.Get(
        target.path, headers,
        [&](const httplib::Response& head) {
          const std::string length = head.get_header_value("Content-Length");
          // A declared length over the limit ends the fetch before any body is read. Without the
          // header, the running count below is what enforces the limit.
          if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) > config.max_bytes) {
            too_large = true;
            return false;
          }
          return true;
        },
        [&](const char* data, size_t length) {
          if (body.size() + length > config.max_bytes) {
            too_large = true;
            return false;
          }
          // A target that keeps sending a few bytes never hits the read timeout, so the deadline
          // is also checked on every chunk.
          if (clock::now() > deadline) {
            too_slow = true;
            return false;
          }
          body.append(data, length);
          return true;
        });
    // Both flags are looked at before the general error, since a cancelled request has no result
    // either.
    if (too_large) {
      return text_answer(502, "relay: the target is larger than " +
                                  std::to_string(config.max_bytes >> 20) + " MiB");
    }
    // A read error can mean silence or a broken connection. Only one at or past the deadline
    // counts as a timeout; an earlier one gets 502.
    if (too_slow || result.error() == httplib::Error::ConnectionTimeout ||
        (result.error() == httplib::Error::Read && clock::now() >= deadline)) {
      return text_answer(504, "relay: the target did not answer in time");
    }
    if (!result) {
      return text_answer(502,
                         "relay: cannot fetch the target: " + httplib::to_string(result.error()));
    }
    const int status = result->status;
    const std::string location = result->get_header_value("Location");
    // A 3xx answer without a Location, such as 304, is passed on like any other.
    if (status >= 300 && status < 400 && !location.empty()) {
      // With max_redirects at 5, hops 0 to 4 may redirect and a sixth redirect is answered 502.
      if (hop >= config.max_redirects) return text_answer(502, "relay: too many redirects");
      std::string why;
      auto next = parse_relay_target(resolve_location(target, location), config.host_aliases, why);
      if (!next) return text_answer(403, "relay: redirect refused: " + why);
      target = *next;
      continue;
    }
    std::string type = result->get_header_value("Content-Type");
    if (type.empty()) type = "application/octet-stream";
    return {status, type, std::move(body)};
  }
}

void add_relay(Router& router, const std::string& name, RelayConfig config) {
  router.add({"relay", name}, {"GET", "OPTIONS"},
             [config = std::move(config)](const RouteRequest& rr, httplib::Response& res) {
               const std::string methods = "GET, HEAD, OPTIONS";
               // The preflight comes before the check of config.down, so a relay that is down
               // still answers it.
               if (rr.req.method == "OPTIONS") return answer_preflight(rr.req, res, true, methods);
               // Set before any check, so that a page can also read the error answers below.
               allow_any_origin(res);
               res.set_header("Cache-Control", "no-store");
               if (!(rr.rest.empty() || (rr.rest.size() == 1 && rr.rest[0] == "raw"))) {
                 return send_text(res, 404, "Not Found");
               }
               if (config.down) return send_text(res, 502, "relay: unavailable");
               const std::string url = rr.target.query_value("url");
               if (url.empty()) return send_text(res, 400, "relay: missing url parameter");
               std::string why;
               auto target = parse_relay_target(url, config.host_aliases, why);
               if (!target) return send_text(res, 403, "relay: refused: " + why);
               RelayAnswer answer = relay_fetch(*target, config);
               res.status = answer.status;
               res.body = std::move(answer.body);
               res.set_header("Content-Type", answer.content_type);
             });
}

}  // namespace vantir::services

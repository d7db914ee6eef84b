#include "plugins/updater_core.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <limits.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

namespace vantir::plugins {

using nlohmann::json;

namespace {

template <typename T>
Result<T> failure(std::string text) {
  return Result<T>{std::nullopt, std::move(text)};
}

// Whether the signature library could start: without it nothing is verified.
bool init_libraries() {
  static std::once_flag once;
  static bool sodium_ready = false;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    sodium_ready = sodium_init() >= 0;
  });
  return sodium_ready;
}

struct UrlParts {
  std::string scheme;
  std::string host;
};

std::optional<UrlParts> split_url(std::string_view url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  UrlParts parts;
  parts.scheme = std::string(url.substr(0, colon));
  for (char& c : parts.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest = url.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    rest = rest.substr(at + 1);
  }
  if (rest.starts_with("[")) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parts.host = std::string(rest.substr(1, close - 1));
  } else {
    parts.host = std::string(rest.substr(0, rest.find(':')));
  }
  if (parts.host.empty()) return std::nullopt;
  return parts;
}

bool is_loopback_host(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

bool is_network_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CONNECT_ERROR:
      return true;
    default:
      return false;
  }
}

struct Transfer {
  CURL* curl = nullptr;
  std::string body;
  std::uint64_t limit = 0;
  bool over_limit = false;
  bool started = false;
  const DownloadProgress* progress = nullptr;

  void start() {
    if (started) return;
    started = true;
    if (progress && progress->started) {
      curl_off_t length = -1;
      curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      progress->started(length >= 0
                            ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                            : std::nullopt);
    }
  }
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 200 && status < 300) transfer->start();
  if (transfer->body.size() + n > transfer->limit) {
    transfer->over_limit = true;
    return 0;  // ends the transfer
  }
  transfer->body.append(data, n);
  if (status >= 200 && status < 300 && transfer->progress && transfer->progress->chunk) {
    transfer->progress->chunk(n);
  }
  return n;
}

// One GET. `what` names the resource in failure texts.
Result<std::string> fetch(const std::string& url, const UpdaterNetwork& network,
                          std::uint64_t limit, const DownloadProgress* progress) {
  if (auto refused = check_address(url, network)) return failure<std::string>(*refused);
  init_libraries();
  Transfer transfer;
  transfer.curl = curl_easy_init();
  if (transfer.curl == nullptr) return failure<std::string>("the HTTP client failed to start");
  transfer.limit = limit;
  transfer.progress = progress;
  CURL* curl = transfer.curl;
  const bool https = url.starts_with("https://");
  char error_text[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, https ? "https" : "http");
  // Redirects only from https to https (release assets live behind them).
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, https ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, network.timeout_seconds);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "VantirPDF-updater");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t announced = -1;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  curl_easy_cleanup(curl);

  if (transfer.over_limit) {
    return failure<std::string>("the download is larger than " + std::to_string(limit) + " bytes");
  }
  if (code != CURLE_OK) {
    const std::string detail = error_text[0] ? error_text : curl_easy_strerror(code);
    if (is_network_failure(code)) {
      return failure<std::string>("error sending request for url (" + url + "): " + detail);
    }
    return failure<std::string>("the download of " + url + " failed: " + detail);
  }
  if (status < 200 || status >= 300) {
    return failure<std::string>(url + " answered with HTTP status " + std::to_string(status));
  }
  if (announced >= 0 && static_cast<std::uint64_t>(announced) != transfer.body.size()) {
    return failure<std::string>("the download of " + url + " ended after " +
                                std::to_string(transfer.body.size()) + " of " +
                                std::to_string(announced) + " bytes");
  }
  transfer.start();
  return Result<std::string>{std::move(transfer.body), {}};
}

std::optional<std::string> base64_decode(std::string_view text, std::string* out) {
  out->assign(text.size(), '\0');
  std::size_t size = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out->data()), out->size(), text.data(),
                        text.size(), "\r\n", &size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return "not base64 text";
  }
  out->resize(size);
  return std::nullopt;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace

bool loopback_http_built_in() {
#ifdef VANTIR_UPDATER_LOOPBACK_HTTP
  return true;
#else
  return false;
#endif
}

std::string feed_platform_key() {
  utsname name{};
  std::string machine = ::uname(&name) == 0 ? name.machine : "x86_64";
  return "linux-" + machine;
}

std::optional<std::string> check_address(std::string_view url, const UpdaterNetwork& network) {
  const auto parts = split_url(url);
  if (!parts) return "the updater refuses the address " + std::string(url) + ": not a URL";
  if (parts->scheme == "https") return std::nullopt;
  if (parts->scheme == "http" && network.allow_loopback_http && is_loopback_host(parts->host)) {
    return std::nullopt;
  }
  return "the updater refuses the address " + std::string(url) + ": only https is allowed";
}

Result<UpdateOffer> parse_feed(std::string_view body, const std::string& platform_key,
                               const UpdaterNetwork& network) {
  json feed;
  try {
    feed = json::parse(body);
  } catch (const json::exception&) {
    return failure<UpdateOffer>("the release feed is not JSON");
  }
  if (!feed.is_object() || !feed.contains("version") || !feed["version"].is_string()) {
    return failure<UpdateOffer>("the release feed has no version");
  }
  UpdateOffer offer;
  offer.version = feed["version"].get<std::string>();
  if (feed.contains("notes") && feed["notes"].is_string()) offer.notes = feed["notes"];
  if (feed.contains("pub_date") && feed["pub_date"].is_string()) offer.date = feed["pub_date"];
  const json platforms = feed.value("platforms", json::object());
  if (!platforms.is_object() || !platforms.contains(platform_key) ||
      !platforms[platform_key].is_object()) {
    return failure<UpdateOffer>("the release feed has no release for " + platform_key);
  }
  const json& release = platforms[platform_key];
  if (!release.contains("url") || !release["url"].is_string() || !release.contains("signature") ||
      !release["signature"].is_string()) {
    return failure<UpdateOffer>("the release feed's entry for " + platform_key +
                                " lacks its url or signature");
  }
  offer.url = release["url"];
  offer.signature = release["signature"];
  if (auto refused = check_address(offer.url, network)) return failure<UpdateOffer>(*refused);
  return Result<UpdateOffer>{std::move(offer), {}};
}

Result<std::optional<UpdateOffer>> check_for_update(const std::vector<std::string>& endpoints,
                                                    const shell::Version& current,
                                                    const UpdaterNetwork& network) {
  using R = Result<std::optional<UpdateOffer>>;
  if (endpoints.empty())
    return failure<std::optional<UpdateOffer>>("the updater has no feed address");
  std::string last_error;
  for (const auto& endpoint : endpoints) {
    auto body = fetch(endpoint, network, 4 * 1024 * 1024, nullptr);
    if (!body.ok()) {
      last_error = body.error;
      continue;
    }
    auto offer = parse_feed(*body.value, feed_platform_key(), network);
    if (!offer.ok()) return failure<std::optional<UpdateOffer>>(offer.error);
    std::string text = offer.value->version;
    if (text.starts_with("v")) text.erase(0, 1);
    shell::Version offered;
    try {
      offered = shell::parse_version(text);
    } catch (const std::exception&) {
      return failure<std::optional<UpdateOffer>>("the release feed's version \"" +
                                                 offer.value->version + "\" is not a version");
    }
    // Strictly newer only: an equal or older release is no update.
    if (compare(offered, current) <= 0) return R{std::optional<UpdateOffer>(), {}};
    offer.value->version = text;
    return R{std::optional<UpdateOffer>(std::move(*offer.value)), {}};
  }
  return failure<std::optional<UpdateOffer>>(last_error);
}

Result<std::string> download(const std::string& url, const UpdaterNetwork& network,
                             const DownloadProgress& progress) {
  auto result = fetch(url, network, network.max_download, &progress);
  if (result.ok() && progress.finished) progress.finished();
  return result;
}

std::optional<std::string> verify_signature(std::string_view pubkey_setting,
                                            std::string_view signature_setting,
                                            std::string_view data) {
  if (!init_libraries()) return "the signature library failed to start";
  // The public key: base64 of a key file whose second line is base64 of
  // "Ed" + key id (8 bytes) + Ed25519 key (32 bytes).
  std::string key_file;
  if (base64_decode(pubkey_setting, &key_file))
    return "the updater's public key is not base64 text";
  const auto key_lines = lines_of(key_file);
  std::string key;
  if (key_lines.size() < 2 || base64_decode(key_lines[1], &key) || key.size() != 42 ||
      key.compare(0, 2, "Ed") != 0) {
    return "the updater's public key is not a minisign Ed25519 key";
  }
  // The signature file: an untrusted comment, base64 of algorithm (2) +
  // key id (8) + signature (64), the trusted comment, and base64 of the
  // signature over signature + trusted comment.
  std::string sig_file;
  if (base64_decode(signature_setting, &sig_file))
    return "the update's signature is not base64 text";
  const auto lines = lines_of(sig_file);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment: ") ||
      !lines[2].starts_with("trusted comment: ")) {
    return "the update's signature is not a minisign signature";
  }
  std::string sig, global;
  if (base64_decode(lines[1], &sig) || sig.size() != 74 || base64_decode(lines[3], &global) ||
      global.size() != crypto_sign_BYTES) {
    return "the update's signature is not a minisign signature";
  }
  const std::string algorithm = sig.substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") {
    return "the update's signature uses an unknown algorithm";
  }
  if (sig.compare(2, 8, key, 2, 8) != 0) {
    return "the update was signed with another key than the updater's public key";
  }
  const auto* pk = reinterpret_cast<const unsigned char*>(key.data() + 10);
  const auto* signature = reinterpret_cast<const unsigned char*>(sig.data() + 10);
  int verified;
  if (algorithm == "ED") {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature, hash, sizeof hash, pk);
  } else {
    verified = crypto_sign_verify_detached(
        signature, reinterpret_cast<const unsigned char*>(data.data()), data.size(), pk);
  }
  if (verified != 0) return "the update's signature does not match its content";
  const std::string trusted = lines[2].substr(std::string_view("trusted comment: ").size());
  const std::string signed_comment = sig.substr(10, 64) + trusted;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global.data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), pk) != 0) {
    return "the trusted comment of the update's signature does not verify";
  }
  return std::nullopt;
}

std::optional<std::string> signed_version(std::string_view signature_setting) {
  std::string sig_file;
  if (base64_decode(signature_setting, &sig_file)) return std::nullopt;
  const auto lines = lines_of(sig_file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 3 || !lines[2].starts_with(kTrusted)) return std::nullopt;
  const std::string comment = lines[2].substr(kTrusted.size());
  std::optional<std::string> found;
  std::size_t start = 0;
  while (start <= comment.size()) {
    std::size_t end = comment.find_first_of(" \t", start);
    if (end == std::string::npos) end = comment.size();
    const std::string_view field(comment.data() + start, end - start);
    if (field.starts_with("version:")) {
      if (found) return std::nullopt;  // two claims: neither counts
      found = std::string(field.substr(8));
    }
    start = end + 1;
  }
  if (found && found->starts_with("v")) found->erase(0, 1);
  if (found && found->empty()) return std::nullopt;
  return found;
}

std::optional<std::string> verify_update(std::string_view pubkey_setting, const UpdateOffer& offer,
                                         std::string_view data, const shell::Version& current) {
  if (auto bad = verify_signature(pubkey_setting, offer.signature, data)) return bad;
  const auto named = signed_version(offer.signature);
  if (!named) {
    return "the update's signature does not name its version (a trusted comment with "
           "\"version:<version>\")";
  }
  shell::Version signed_as;
  try {
    signed_as = shell::parse_version(*named);
  } catch (const std::exception&) {
    return "the update's signature names the version \"" + *named + "\", which is not a version";
  }
  std::string claimed = offer.version;
  if (claimed.starts_with("v")) claimed.erase(0, 1);
  shell::Version offered;
  try {
    offered = shell::parse_version(claimed);
  } catch (const std::exception&) {
    return "the release feed's version \"" + offer.version + "\" is not a version";
  }
  if (compare(signed_as, offered) != 0 || signed_as.build != offered.build) {
    return "the update is signed as version " + signed_as.text() + ", not as the offered " +
           offered.text();
  }
  if (compare(signed_as, current) <= 0) {
    return "the update's signed version " + signed_as.text() +
           " is not newer than the running version " + current.text();
  }
  return std::nullopt;
}

std::optional<std::string> install_executable(const std::string& target, std::string_view data) {
  const std::size_t slash = target.rfind('/');
  if (slash == std::string::npos) return "the program's path is not absolute: " + target;
  const std::string folder = slash == 0 ? "/" : target.substr(0, slash);
  std::string temp = folder + "/.vantirpdf-update-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return "cannot write the update next to " + target + ": " + std::strerror(errno);
  auto fail = [&](const std::string& what) {
    const std::string text = what + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(temp.c_str());
    return text;
  };
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write the update");
    }
    done += static_cast<std::size_t>(n);
  }
  struct stat old {};
  const mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) | 0100 : 0755;
  if (::fchmod(fd, mode) != 0) return fail("cannot make the update executable");
  if (::fsync(fd) != 0) return fail("cannot write the update");
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    return std::string("cannot write the update: ") + std::strerror(errno);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const std::string text = "cannot replace " + target + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return text;
  }
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

std::string current_executable() {
  // Read once: after the file is replaced, /proc/self/exe names the old one
  // as deleted.
  static const std::string path = [] {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }();
  return path;
}

}  // namespace vantir::plugins

/*
 * Finds, downloads, verifies and installs a newer version of the program. A check asks the feeds
 * in turn until one answers and makes an offer when its version is newer; the download streams
 * into a nameless file in the target's folder, the signature is checked over that file's bytes,
 * and the installer gives the bytes a name and renames it over the program. The steps share only
 * the offer and the file handed between them, so the caller must keep the order:
 * install_executable checks no signature. Fetching, verifying and installing return a text on
 * failure and an empty optional on success.
 */
#include "plugins/updater_core.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <limits.h>
#include <sodium.h>
#include <sys/mman.h>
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

// T appears in no parameter, so callers must name it, as in failure<UpdateOffer>(text).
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
    // sodium_init returns 1 when the library was started before, for instance by the key check of
    // the settings, so 0 and 1 both count as ready.
    sodium_ready = sodium_init() >= 0;
  });
  return sodium_ready;
}

// The scheme is in lower case; the host comes without user name, port or IPv6 brackets.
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
  // Path, query and fragment go first, so that an "@" or ":" in them is not taken for part of the
  // host.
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

// Judges the text of the host and resolves no name, so apart from "localhost" only literal
// addresses can count as loopback.
bool is_loopback_host(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// Only chooses the wording of the error in fetch: failures to reach or talk to the server read
// differently from the rest.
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

// What fetch and its curl callback share during one request. One of `body` and `file` must be set:
// on_data writes to `file` when there is one and otherwise uses `body` unchecked.
struct Transfer {
  CURL* curl = nullptr;
  std::string* body = nullptr;     // the feed, kept in memory (it is small)
  DownloadedFile* file = nullptr;  // a download, written as it arrives
  std::uint64_t received = 0;
  std::uint64_t limit = 0;
  bool over_limit = false;
  // The errno of a failed append, kept because curl reports only that the callback stopped the
  // transfer.
  int write_error = 0;
  bool started = false;
  const DownloadProgress* progress = nullptr;

  // Acts once, at the first piece of a successful answer, when the headers and thus the length are
  // known; fetch calls it again for a body that had no pieces.
  void start() {
    if (started) return;
    started = true;
    curl_off_t length = -1;
    // curl gives -1 when the server announced no length; the listener then gets an empty optional.
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // A body announced past the cap is refused before any of it is taken.
    if (length >= 0 && static_cast<std::uint64_t>(length) > limit) over_limit = true;
    if (progress && progress->started) {
      progress->started(length >= 0
                            ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                            : std::nullopt);
    }
  }
};

// curl's write callback. Returning any count other than the `n` bytes offered makes curl end the
// transfer with an error, so each refusal first leaves its reason in the Transfer.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
  // The body of an error answer still counts toward the limit but reports no progress; fetch turns
  // the status into an error afterwards.
  const bool success = status >= 200 && status < 300;
  if (success) transfer->start();
  // Tested before the piece is stored, so no more than `limit` bytes are ever kept: with a limit
  // of 100 and 90 received, a piece of 11 is refused whole.
  if (transfer->over_limit || transfer->received + n > transfer->limit) {
    transfer->over_limit = true;
    return 0;  // ends the transfer
  }
  if (transfer->file != nullptr) {
    if (!transfer->file->append(data, n)) {
      // Read at once, before another call can change errno.
      transfer->write_error = errno;
      return 0;
    }
  } else {
    transfer->body->append(data, n);
  }
  transfer->received += n;
  if (success && transfer->progress && transfer->progress->chunk) transfer->progress->chunk(n);
  return n;
}

// One GET into `body` or `file`, at most `limit` bytes.
std::optional<std::string> fetch(const std::string& url, const UpdaterNetwork& network,
                                 std::uint64_t limit, const DownloadProgress* progress,
                                 std::string* body, DownloadedFile* file) {
  // Feed addresses come here straight from check_for_update, so this is where they are checked; a
  // download's address has passed the same test before.
  if (auto refused = check_address(url, network)) return *refused;
  init_libraries();
  Transfer transfer;
  transfer.curl = curl_easy_init();
  if (transfer.curl == nullptr) return "the HTTP client failed to start";
  transfer.limit = limit;
  transfer.progress = progress;
  transfer.body = body;
  transfer.file = file;
  CURL* curl = transfer.curl;
  const bool https = url.starts_with("https://");
  // Starts empty, so that an empty text after the transfer means curl gave no detail and its
  // general message is used. curl keeps the pointer, so the buffer must live as long as the
  // handle.
  char error_text[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, https ? "https" : "http");
  // Redirects only from https to https (release assets live behind them).
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, https ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps curl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
  // Together with the next option this ends a stalled transfer: less than 1 byte per second for
  // `timeout_seconds`. There is no limit on the total time, so a slow but steady download may
  // finish.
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
  // Status and length must be read before the cleanup, which frees the handle that holds them.
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  curl_easy_cleanup(curl);

  // The two reasons set by on_data come before curl's own code, because curl reports both as the
  // same write error.
  if (transfer.over_limit) return "the download is larger than " + std::to_string(limit) + " bytes";
  if (transfer.write_error != 0) {
    return "cannot write the update in " + (file ? file->folder() : std::string("memory")) + ": " +
           std::strerror(transfer.write_error);
  }
  if (code != CURLE_OK) {
    const std::string detail = error_text[0] ? error_text : curl_easy_strerror(code);
    if (is_network_failure(code)) return "error sending request for url (" + url + "): " + detail;
    return "the download of " + url + " failed: " + detail;
  }
  // curl counts an answer such as 404 as a successful transfer, so the status needs its own test.
  if (status < 200 || status >= 300) {
    return url + " answered with HTTP status " + std::to_string(status);
  }
  // A body that stops short is an error even where curl saw none: 900 bytes received of 1000
  // announced fails here.
  if (announced >= 0 && static_cast<std::uint64_t>(announced) != transfer.received) {
    return "the download of " + url + " ended after " + std::to_string(transfer.received) + " of " +
           std::to_string(announced) + " bytes";
  }
  // An empty body never reaches on_data, so its start is reported here; after any successful piece
  // this call does nothing.
  transfer.start();
  if (transfer.over_limit) return "the download is larger than " + std::to_string(limit) + " bytes";
  return std::nullopt;
}

// A returned text means failure, so callers can use the result directly as an "is bad" condition.
// Line breaks are skipped; any other foreign character fails the whole text.
std::optional<std::string> base64_decode(std::string_view text, std::string* out) {
  // Decoded bytes are fewer than the characters, 3 for each 4, so the text's length is room
  // enough; the string is cut to the real size afterwards.
  out->assign(text.size(), '\0');
  std::size_t size = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out->data()), out->size(), text.data(),
                        text.size(), "\r\n", &size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return "not base64 text";
  }
  out->resize(size);
  return std::nullopt;
}

// Accepts both line endings, and a final newline adds no empty line: "a\r\nb\n" gives "a" and "b".
// Empty lines in between are kept, so the positions that read_signature relies on hold.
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

// Fixed when the program is built; no configuration entry can switch it on.
bool loopback_http_built_in() {
#ifdef VANTIR_UPDATER_LOOPBACK_HTTP
  return true;
#else
  return false;
#endif
}

// Must equal a key in the feed's "platforms" object, for example "linux-x86_64" or
// "linux-aarch64", letter for letter.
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

// Version, url and signature are required; notes and date are left empty when absent or not text.
// The version is only copied here: check_for_update parses it.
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
  // A missing "platforms" becomes an empty object and so ends in the "no release" error below
  // instead of an exception.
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
  // The feed names the download address, so it has to meet the same rule as the feed's own;
  // otherwise no offer is made.
  if (auto refused = check_address(offer.url, network)) return failure<UpdateOffer>(*refused);
  return Result<UpdateOffer>{std::move(offer), {}};
}

// Has three outcomes: an error, a value holding an empty optional (nothing newer), and a value
// holding an offer. Only a failed fetch moves on to the next endpoint; the first feed that answers
// decides, even when it is malformed.
Result<std::optional<UpdateOffer>> check_for_update(const std::vector<std::string>& endpoints,
                                                    const shell::Version& current,
                                                    const UpdaterNetwork& network) {
  using R = Result<std::optional<UpdateOffer>>;
  if (endpoints.empty())
    return failure<std::optional<UpdateOffer>>("the updater has no feed address");
  std::string last_error;
  for (const auto& endpoint : endpoints) {
    std::string body;
    // A feed may take up to 4 MiB in memory and reports no progress.
    if (auto failed = fetch(endpoint, network, 4 * 1024 * 1024, nullptr, &body, nullptr)) {
      // Each failure replaces the one before, so when all endpoints fail the caller sees only the
      // last reason.
      last_error = *failed;
      continue;
    }
    auto offer = parse_feed(body, feed_platform_key(), network);
    if (!offer.ok()) return failure<std::optional<UpdateOffer>>(offer.error);
    std::string text = offer.value->version;
    // "v2.1.0" and "2.1.0" are the same version; the offer keeps the form without the "v".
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

// Returns the complete file but does not verify it; the caller must pass it to verify_update
// before installing.
Result<DownloadedFile> download(const std::string& url, const UpdaterNetwork& network,
                                const DownloadProgress& progress, const std::string& folder) {
  if (auto refused = check_address(url, network)) return failure<DownloadedFile>(*refused);
  std::string error;
  // Created before the request, so a folder that cannot be written fails without any traffic.
  auto file = DownloadedFile::create(folder, &error);
  if (!file) return failure<DownloadedFile>(error);
  if (auto failed = fetch(url, network, network.max_download, &progress, nullptr, &*file)) {
    return failure<DownloadedFile>(*failed);  // the file goes with it
  }
  // Reached only when the whole body was stored; it says nothing about the signature, which is
  // checked later.
  if (progress.finished) progress.finished();
  return Result<DownloadedFile>{std::move(file), {}};
}

namespace {

// A minisign signature read against the public key, before the content is
// looked at.
struct SignatureParts {
  std::string key;     // "Ed" + key id (8) + Ed25519 key (32)
  std::string sig;     // algorithm (2) + key id (8) + signature (64)
  std::string global;  // signature over signature + trusted comment
  std::string trusted;
  bool prehashed = false;
};

// Checks form and key id only and fills `parts`. Its size checks are what let check_signature use
// fixed offsets, so the two must change together.
std::optional<std::string> read_signature(std::string_view pubkey_setting,
                                          std::string_view signature_setting,
                                          SignatureParts* parts) {
  if (!init_libraries()) return "the signature library failed to start";
  // The public key: base64 of a key file whose second line is base64 of
  // "Ed" + key id (8 bytes) + Ed25519 key (32 bytes).
  std::string key_file;
  if (base64_decode(pubkey_setting, &key_file))
    return "the updater's public key is not base64 text";
  const auto key_lines = lines_of(key_file);
  // base64_decode yields a text on failure, so a set result here means "bad" and the size is
  // looked at only after a successful decode. 42 is 2 + 8 + 32 bytes.
  if (key_lines.size() < 2 || base64_decode(key_lines[1], &parts->key) || parts->key.size() != 42 ||
      parts->key.compare(0, 2, "Ed") != 0) {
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
  if (base64_decode(lines[1], &parts->sig) || parts->sig.size() != 74 ||
      base64_decode(lines[3], &parts->global) || parts->global.size() != crypto_sign_BYTES) {
    return "the update's signature is not a minisign signature";
  }
  const std::string algorithm = parts->sig.substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") {
    return "the update's signature uses an unknown algorithm";
  }
  // Compares bytes 2 to 9 of both, the key id. A match proves nothing yet, but a mismatch gives a
  // clearer message than a failed signature would.
  if (parts->sig.compare(2, 8, parts->key, 2, 8) != 0) {
    return "the update was signed with another key than the updater's public key";
  }
  parts->prehashed = algorithm == "ED";
  // The signature over the comment covers it without this prefix, so the prefix must go.
  parts->trusted = lines[2].substr(std::string_view("trusted comment: ").size());
  return std::nullopt;
}

// The content's check (over `message`: the content itself, or its BLAKE2b-512
// hash in the prehashed form), then the trusted comment's.
std::optional<std::string> check_signature(const SignatureParts& parts,
                                           const unsigned char* message, std::size_t size) {
  // Both offsets skip the 2 algorithm bytes and the 8 bytes of key id.
  const auto* pk = reinterpret_cast<const unsigned char*>(parts.key.data() + 10);
  const auto* signature = reinterpret_cast<const unsigned char*>(parts.sig.data() + 10);
  if (crypto_sign_verify_detached(signature, message, size, pk) != 0) {
    return "the update's signature does not match its content";
  }
  // The second signature binds the comment to this very content signature, so a comment, and the
  // version in it, cannot be carried over from another release.
  const std::string signed_comment = parts.sig.substr(10, 64) + parts.trusted;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(parts.global.data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), pk) != 0) {
    return "the trusted comment of the update's signature does not verify";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> verify_signature(std::string_view pubkey_setting,
                                            std::string_view signature_setting,
                                            std::string_view data) {
  SignatureParts parts;
  if (auto bad = read_signature(pubkey_setting, signature_setting, &parts)) return bad;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (!parts.prehashed) return check_signature(parts, bytes, data.size());
  // The prehashed form signs the longest BLAKE2b hash, 64 bytes; another length would never
  // verify.
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0);
  return check_signature(parts, hash, sizeof hash);
}

// Gives the same verdict as the overload for data in memory, without loading the file into the
// heap.
std::optional<std::string> verify_signature(std::string_view pubkey_setting,
                                            std::string_view signature_setting,
                                            const DownloadedFile& file) {
  SignatureParts parts;
  if (auto bad = read_signature(pubkey_setting, signature_setting, &parts)) return bad;
  // Reads errno, so it must be called directly after the call that failed.
  const auto cannot_read = [] {
    return std::string("cannot read the downloaded update: ") + std::strerror(errno);
  };
  if (parts.prehashed) {
    // Hashed piece by piece, as minisign signs large files.
    crypto_generichash_state state;
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash_init(&state, nullptr, 0, sizeof hash);
    std::vector<unsigned char> buffer(256 * 1024);
    for (off_t at = 0;;) {
      // pread takes its own offset: the file's position stands at the end after the appends, where
      // a plain read would find nothing.
      const ssize_t n = ::pread(file.fd(), buffer.data(), buffer.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return cannot_read();
      if (n == 0) break;
      crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
      at += n;
    }
    crypto_generichash_final(&state, hash, sizeof hash);
    return check_signature(parts, hash, sizeof hash);
  }
  // The older form signs the content itself: it is read through a mapping of
  // the file, which the system pages in and out, not into the heap.
  if (file.size() == 0) return check_signature(parts, nullptr, 0);
  // mmap refuses a length of zero, which is why an empty file is dealt with before this.
  void* mapped = ::mmap(nullptr, file.size(), PROT_READ, MAP_PRIVATE, file.fd(), 0);
  if (mapped == MAP_FAILED) return cannot_read();
  auto verdict = check_signature(parts, static_cast<const unsigned char*>(mapped), file.size());
  ::munmap(mapped, file.size());
  return verdict;
}

// Finds the one "version:" field of the trusted comment: "timestamp:1 version:v2.1.0" gives
// "2.1.0". It verifies nothing itself, so verify_update calls it only after the signature has
// held.
std::optional<std::string> signed_version(std::string_view signature_setting) {
  std::string sig_file;
  if (base64_decode(signature_setting, &sig_file)) return std::nullopt;
  const auto lines = lines_of(sig_file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 3 || !lines[2].starts_with(kTrusted)) return std::nullopt;
  const std::string comment = lines[2].substr(kTrusted.size());
  std::optional<std::string> found;
  std::size_t start = 0;
  // With `<=` an empty comment or a trailing blank still gives one last, empty field; `start` then
  // passes the size and the loop ends.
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
  // A bare "version:" or "version:v" names nothing and counts as no claim.
  if (found && found->empty()) return std::nullopt;
  return found;
}

namespace {

// What must hold of a verified update's signed version.
std::optional<std::string> check_versions(const UpdateOffer& offer, const shell::Version& current);

}  // namespace

std::optional<std::string> verify_update(std::string_view pubkey_setting, const UpdateOffer& offer,
                                         std::string_view data, const shell::Version& current) {
  // The signature comes first, because the version check rests on the trusted comment that it
  // covers.
  if (auto bad = verify_signature(pubkey_setting, offer.signature, data)) return bad;
  return check_versions(offer, current);
}

std::optional<std::string> verify_update(std::string_view pubkey_setting, const UpdateOffer& offer,
                                         const DownloadedFile& file,
                                         const shell::Version& current) {
  if (auto bad = verify_signature(pubkey_setting, offer.signature, file)) return bad;
  return check_versions(offer, current);
}

namespace {

// Ties three versions together: the signed one must equal the offered one and be newer than the
// running one. An offer of 2.1.0 whose signature names 1.9.0 fails the first test.
std::optional<std::string> check_versions(const UpdateOffer& offer, const shell::Version& current) {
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
  // The build part is compared separately, so 2.1.0+1 is not accepted for an offered 2.1.0+2.
  if (compare(signed_as, offered) != 0 || signed_as.build != offered.build) {
    return "the update is signed as version " + signed_as.text() + ", not as the offered " +
           offered.text();
  }
  // Repeats the feed check's rule on the signed version, so an older release with a valid
  // signature cannot be installed as a step back.
  if (compare(signed_as, current) <= 0) {
    return "the update's signed version " + signed_as.text() +
           " is not newer than the running version " + current.text();
  }
  return std::nullopt;
}

}  // namespace

// "/opt/app" gives "/opt" and "/app" gives "/". Without a slash the path itself comes back, a case
// install_executable rules out first.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Each descriptor has one owner: the present one is closed first, and the source is left with -1
// so that its destructor closes nothing.
DownloadedFile& DownloadedFile::operator=(DownloadedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    folder_ = std::move(other.folder_);
  }
  return *this;
}

DownloadedFile::~DownloadedFile() {
  // For a file without a name this also frees its contents, which is how a refused download
  // disappears.
  if (fd_ >= 0) ::close(fd_);
}

std::optional<DownloadedFile> DownloadedFile::create(const std::string& folder,
                                                     std::string* error) {
  // Opened for reading too, since verification reads the bytes back through the same descriptor.
  // Mode 0600 keeps it to the user until the installer sets the final mode.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string temp = folder + "/.vantirpdf-download-XXXXXX";
    // mkostemp writes the chosen name into `temp`. Once unlinked, such a file cannot be given a
    // name again, so installing it takes the copy route.
    fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(temp.c_str());
  }
  if (fd < 0) {
    *error = "cannot write the update in " + folder + ": " + std::strerror(errno);
    return std::nullopt;
  }
  return DownloadedFile(fd, folder);
}

// One write may take only part of the data, so it repeats until all `n` bytes are out. On failure
// errno is left for on_data and `size_` does not grow.
bool DownloadedFile::append(const char* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t written = ::write(fd_, data + done, n - done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    done += static_cast<std::size_t>(written);
  }
  size_ += n;
  return true;
}

namespace {

// Copies the whole file into `to`; false (errno set) on failure.
bool copy_into(const DownloadedFile& file, int to) {
  std::vector<char> buffer(256 * 1024);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(file.fd(), buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // Writes the whole piece before the next is read; a short write continues where it stopped.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return false;
      done += w;
    }
    at += n;
  }
}

// A fresh name in `folder` for the new program before it replaces the old.
std::string temporary_name(const std::string& folder) {
  unsigned char random[8];
  // Needs the library started, which install_executable sees to before it asks for a name. The 8
  // bytes become 16 hex digits, two for each: 0xaf gives "af".
  randombytes_buf(random, sizeof random);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = folder + "/.vantirpdf-update-";
  for (unsigned char b : random) {
    name.push_back(kHex[b >> 4]);
    name.push_back(kHex[b & 15]);
  }
  return name;
}

}  // namespace

// Puts a complete file in place with one rename, so the target is either the old program or the
// new one. The caller must have verified `file`; taking it by value closes the download's
// descriptor when the call is over.
std::optional<std::string> install_executable(const std::string& target, DownloadedFile file) {
  // Also catches the empty path that current_executable returns when it cannot find the program.
  if (target.find('/') == std::string::npos) {
    return "the program's path is not absolute: " + target;
  }
  if (!init_libraries()) return "the signature library failed to start";
  // The temporary name must lie in the target's own folder, because rename works only within one
  // file system.
  const std::string folder = folder_of(target);
  std::string temp = temporary_name(folder);
  // The download already lies in the folder: it only needs a name there.
  // Otherwise (or where the system refuses the name) it is copied.
  int fd = -1;
  // An unnamed file can be reached through this link; AT_SYMLINK_FOLLOW makes linkat name the open
  // file and not the link.
  const std::string self = "/proc/self/fd/" + std::to_string(file.fd());
  if (file.folder() == folder &&
      ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    fd = ::open(temp.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      // The message is built before the unlink, which could change errno.
      const std::string text = "cannot write the update: " + std::string(std::strerror(errno));
      ::unlink(temp.c_str());
      return text;
    }
  } else {
    temp = folder + "/.vantirpdf-update-XXXXXX";
    fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return "cannot write the update next to " + target + ": " + std::strerror(errno);
    if (!copy_into(file, fd)) {
      const std::string text = "cannot write the update: " + std::string(std::strerror(errno));
      ::close(fd);
      ::unlink(temp.c_str());
      return text;
    }
  }
  // Serves only while `fd` is open and `temp` exists; the steps from the close onward clean up
  // themselves, so that `fd` is not closed twice.
  auto fail = [&](const std::string& what) {
    const std::string text = what + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(temp.c_str());
    return text;
  };
  struct stat old {};
  // Keeps the old program's permissions and adds execution for the owner: 0644 becomes 0744.
  // Without an old file it is 0755.
  const mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) | 0100 : 0755;
  if (::fchmod(fd, mode) != 0) return fail("cannot make the update executable");
  // The content must be on disk before the rename; otherwise a crash could leave the program's
  // name on an incomplete file.
  if (::fsync(fd) != 0) return fail("cannot write the update");
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    return std::string("cannot write the update: ") + std::strerror(errno);
  }
  // The running process keeps the old file open under its old contents; only later starts get the
  // new one.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const std::string text = "cannot replace " + target + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return text;
  }
  // Makes the rename itself last through a power failure. Its result is not reported, because the
  // new program is already in place.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

// The first call fixes the answer, so it has to come before an installation; the updater plugin
// makes it during initialization when no target was given.
std::string current_executable() {
  // Read once: after the file is replaced, /proc/self/exe names the old one
  // as deleted.
  static const std::string path = [] {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink adds no terminating zero, so the string is built from the returned length.
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }();
  return path;
}

}  // namespace vantir::plugins

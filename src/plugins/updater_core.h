// The self-updater's work, apart from the page: the release feed, the
// download, the minisign signature check and the installation.
//
// The feed is a JSON document:
//   {"version": "2.20.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 .minisig>"}}}
// `signature` is the base64 text of a minisign signature file. Nothing is
// written or run before the downloaded bytes verify against the public key
// (Ed25519 over the file, or over its BLAKE2b-512 hash in the prehashed form)
// and the trusted comment verifies too.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app_context.h"

namespace vantir::plugins {

struct UpdaterNetwork {
  // Plain http is allowed only to the loopback interface, and only in test
  // builds; a release build speaks https alone.
  bool allow_loopback_http = false;
  long timeout_seconds = 30;
  std::uint64_t max_download = 512ull * 1024 * 1024;
};

// Whether the program was built to accept loopback http feeds (tests).
bool loopback_http_built_in();

struct UpdateOffer {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;  // base64 of the .minisig file
};

template <typename T>
struct Result {
  std::optional<T> value;
  std::string error;
  bool ok() const { return value.has_value(); }
};

// "linux-x86_64" on this machine.
std::string feed_platform_key();

// Refuses addresses the updater may not fetch; nothing when allowed.
std::optional<std::string> check_address(std::string_view url, const UpdaterNetwork& network);

// Asks the endpoints in order; the first that answers decides. The value is
// nothing when the feed offers no version strictly newer than `current`.
Result<std::optional<UpdateOffer>> check_for_update(const std::vector<std::string>& endpoints,
                                                    const shell::Version& current,
                                                    const UpdaterNetwork& network);

// Parses a feed document (exposed for tests).
Result<UpdateOffer> parse_feed(std::string_view body, const std::string& platform_key,
                               const UpdaterNetwork& network);

// A download kept in a temporary file without a name in its folder: it is
// written as it arrives, verified and installed from there, and it vanishes
// when closed, whatever ends the update (a refusal, a failure, a crash).
class DownloadedFile {
 public:
  DownloadedFile() = default;
  DownloadedFile(int fd, std::string folder) : fd_(fd), folder_(std::move(folder)) {}
  DownloadedFile(DownloadedFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), size_(other.size_), folder_(std::move(other.folder_)) {}
  DownloadedFile& operator=(DownloadedFile&& other) noexcept;
  DownloadedFile(const DownloadedFile&) = delete;
  DownloadedFile& operator=(const DownloadedFile&) = delete;
  ~DownloadedFile();

  // A new one in `folder`; nothing (and why in `error`) when none can be made.
  static std::optional<DownloadedFile> create(const std::string& folder, std::string* error);

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  const std::string& folder() const { return folder_; }
  // Appends `n` bytes; false (errno set) when they cannot be written.
  bool append(const char* data, std::size_t n);

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::string folder_;
};

struct DownloadProgress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> chunk;
  std::function<void()> finished;
};

// The whole body, written to a new temporary file in `folder` (the folder
// of the program it will replace, so that installing it needs no copy) as it
// arrives; an error when the transfer fails, ends short of the announced
// length, or would pass `network.max_download` (refused as soon as the
// length is announced or the bytes pass it).
Result<DownloadedFile> download(const std::string& url, const UpdaterNetwork& network,
                                const DownloadProgress& progress, const std::string& folder);

// Verifies `data` against the minisign public key (the configuration's
// base64 key-file text) and the signature (base64 .minisig text). Nothing
// when good, else why not.
std::optional<std::string> verify_signature(std::string_view pubkey_setting,
                                            std::string_view signature_setting,
                                            std::string_view data);
// The same for a downloaded file, read from the file.
std::optional<std::string> verify_signature(std::string_view pubkey_setting,
                                            std::string_view signature_setting,
                                            const DownloadedFile& file);

// The version the signer put in the trusted comment of the signature (base64
// .minisig text): a field "version:<semver>" among the comment's blank- or
// tab-separated fields, e.g. "timestamp:1765000000\tfile:vantirpdf\tversion:2.20.0".
// Nothing when the comment names none or names more than one. Only meaningful
// once verify_signature has passed: the comment is signed.
std::optional<std::string> signed_version(std::string_view signature_setting);

// Everything that must hold before a downloaded update is written: the
// signature verifies, the signed version is the version the feed offered (a
// feed cannot pass an older signed build off as a newer one) and it is
// strictly newer than the running one. Nothing when good, else why not.
std::optional<std::string> verify_update(std::string_view pubkey_setting, const UpdateOffer& offer,
                                         std::string_view data, const shell::Version& current);
std::optional<std::string> verify_update(std::string_view pubkey_setting, const UpdateOffer& offer,
                                         const DownloadedFile& file, const shell::Version& current);

// Replaces the executable at `target` with the downloaded file atomically (a
// new file in the same folder, renamed over it), keeping it executable. The
// download is closed on return: a file still open for writing cannot be run.
std::optional<std::string> install_executable(const std::string& target, DownloadedFile file);

// The folder of `path` ("/" for a file at the root); `path` itself when it
// has no slash.
std::string folder_of(const std::string& path);

// The path of the running executable, as it was at start.
std::string current_executable();

}  // namespace vantir::plugins

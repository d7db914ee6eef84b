// The embedded web bundle: every file of the web build, each one brotli
// stream in the executable's constant data, looked up by absolute path and
// inflated afresh on every request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/platform.h"

namespace vantir::shell {

// One file of the bundle. Entries are sorted by key (bytewise) so that a
// lookup is a binary search over constant data.
struct AssetEntry {
  std::string_view key;         // "/index.html"
  std::size_t offset;           // into the blob
  std::size_t compressed_size;  // bytes of the brotli stream
  std::size_t size;             // bytes once inflated
};

class AssetMap {
 public:
  AssetMap(const std::uint8_t* blob, std::span<const AssetEntry> entries,
           std::span<const std::string_view> script_hashes)
      : blob_(blob), entries_(entries), script_hashes_(script_hashes) {}

  // The file's bytes, or nothing when the key is absent or its stream does not
  // inflate.
  std::optional<std::string> get(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // "'sha256-<base64>'" for every .js/.mjs file.
  std::span<const std::string_view> script_hashes() const { return script_hashes_; }
  // Hashes of a page's inline scripts: none are kept.
  std::vector<std::string_view> page_hashes(std::string_view /*html_path*/) const { return {}; }
  std::span<const AssetEntry> entries() const { return entries_; }
  // The stored stream of an entry, as compiled in.
  std::span<const std::uint8_t> compressed(const AssetEntry& entry) const {
    return {blob_ + entry.offset, entry.compressed_size};
  }

 private:
  const AssetEntry* find(std::string_view key) const;

  const std::uint8_t* blob_;
  std::span<const AssetEntry> entries_;
  std::span<const std::string_view> script_hashes_;
};

// The bundle compiled into this program (generated at build time).
const AssetMap& embedded_assets();

// Inflates one brotli stream; nothing when it does not inflate or would grow
// beyond `size_limit`.
std::optional<std::string> brotli_inflate(std::span<const std::uint8_t> stream,
                                          std::size_t size_hint, std::size_t size_limit);

// The content type for a path, by its extension.
std::string_view media_type_for(std::string_view path);

// The answer to a GET of our own origin: the file under that key, "/" and any
// path without a file of its own answered with "/index.html".
SchemeResponse serve_asset(const AssetMap& assets, std::string_view path);
SchemeResponse serve_asset(std::string_view path);

}  // namespace vantir::shell

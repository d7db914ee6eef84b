/*
 * Looks up files of the embedded web bundle, inflates them and wraps them as responses.
 * serve_asset turns a path into a key and calls AssetMap::get, which finds the entry by binary
 * search and runs its stream through brotli_inflate with the recorded size as limit. The content
 * type is then taken from the key that was really served. No inflated data is kept between calls,
 * so a response owns its body.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace vantir::shell {

const AssetEntry* AssetMap::find(std::string_view key) const {
  // lower_bound gives the first key that is not smaller, which may be a different one, so equality
  // is tested afterwards. The search relies on the entries being sorted bytewise.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> AssetMap::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry) return std::nullopt;
  // The recorded size bounds the output: a stream that claims more is broken.
  return brotli_inflate(compressed(*entry), entry->size, entry->size);
}

std::optional<std::string> brotli_inflate(std::span<const std::uint8_t> stream,
                                          std::size_t size_hint, std::size_t size_limit) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  // At least one byte, since doubling a size of 0 would not grow. With a hint of 100 and a limit
  // of 1000 the buffer goes through 100, 200, 400, 800 and 1000.
  out.resize(std::max<std::size_t>(std::min(size_hint, size_limit), 1));
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::size_t written = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (true) {
    std::size_t available_out = out.size() - written;
    // Computed anew in each round, because the resize at the end of the loop may move the string's
    // memory.
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + written;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    written = out.size() - available_out;
    // A request for more input ends the loop too: the whole stream was handed over at once, so it
    // must be cut short, and the test after the loop refuses it.
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) break;
    if (out.size() >= size_limit) {
      result = BROTLI_DECODER_RESULT_ERROR;
      break;
    }
    out.resize(std::min(size_limit, out.size() * 2));
  }
  BrotliDecoderDestroyInstance(state);
  // Trailing bytes after the end of the stream also count as a broken stream.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  out.resize(written);
  return out;
}

std::string_view media_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes{{
      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},          {"html", "text/html"},
      {"htm", "text/html"},         {"json", "application/json"},
      {"map", "application/json"},  {"svg", "image/svg+xml"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
      {"webp", "image/webp"},       {"avif", "image/avif"},
      {"ico", "image/x-icon"},      {"woff2", "font/woff2"},
      {"woff", "font/woff"},        {"ttf", "font/ttf"},
      {"otf", "font/otf"},          {"pdf", "application/pdf"},
      {"txt", "text/plain"},        {"xml", "application/xml"},
      {"wasm", "application/wasm"}, {"webmanifest", "application/manifest+json"},
  }};
  // The directory part is removed first, so that a dot in it is not taken for an extension:
  // "/v1.2/LICENSE" has none and gets the generic type.
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

SchemeResponse serve_asset(const AssetMap& assets, std::string_view path) {
  std::string_view key = path;
  if (key.empty() || key == "/") key = "/index.html";
  std::optional<std::string> body = assets.get(key);
  if (!body) {
    // The key is replaced along with the body so that the content type matches: a missing
    // "/logo.png" is answered with the index page as text/html, not as image/png.
    key = "/index.html";
    body = assets.get(key);
  }
  SchemeResponse response;
  if (!body) {
    response.status = 404;
    response.mime_type = "text/plain";
    response.body = "Not found";
    return response;
  }
  response.mime_type = std::string(media_type_for(key));
  response.body = std::move(*body);
  return response;
}

SchemeResponse serve_asset(std::string_view path) { return serve_asset(embedded_assets(), path); }

}  // namespace vantir::shell

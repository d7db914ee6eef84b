// Build-time generator of the embedded web bundle.
//
//   vantir-gen-assets <web-dir> <out-dir> [quality] [cache-dir]
//
// Walks the web build, brotli-compresses every file (also where compression
// does not pay), records one "'sha256-<base64>'" hash per script (.js/.mjs),
// and writes into <out-dir>:
//   assets.bin        the compressed streams, back to back
//   assets.S          pulls assets.bin into .rodata with .incbin (fast to build)
//   assets_index.cpp  the sorted entry table, the script hashes, embedded_assets()
// Files are rewritten only when their content changes, so an unchanged web
// build recompiles nothing. Compressed streams are cached by content hash.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "read_file.h"

namespace fs = std::filesystem;
using vantir::tools::read_file;

namespace {

struct Asset {
  std::string key;
  fs::path source;
  std::string data;
  std::string compressed;
  std::string sha256_hex;
  bool script = false;
};

bool write_if_changed(const fs::path& path, const std::string& content) {
  std::error_code ec;
  if (fs::exists(path, ec)) {
    if (read_file(path) == content) return false;
  }
  // Two files of the same content share one cache entry and are compressed on
  // two threads at once: each writes a scratch file of its own before the rename.
  static std::atomic<unsigned> scratch{0};
  const fs::path tmp = path.string() + "." + std::to_string(scratch.fetch_add(1)) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, path);
  return true;
}

std::string hex(const unsigned char* data, std::size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

BrotliEncoderMode mode_for(const std::string& key) {
  for (const char* ext : {".woff2", ".woff", ".ttf", ".otf"}) {
    if (ends_with(key, ext)) return BROTLI_MODE_FONT;
  }
  for (const char* ext : {".js", ".mjs", ".css", ".html", ".json", ".svg", ".txt", ".xml"}) {
    if (ends_with(key, ext)) return BROTLI_MODE_TEXT;
  }
  return BROTLI_MODE_GENERIC;
}

std::string compress(const Asset& asset, int quality) {
  // Large windows pay for the two big PDF.js workers.
  const int window = 24;
  std::string out(BrotliEncoderMaxCompressedSize(asset.data.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, window, mode_for(asset.key), asset.data.size(),
                             reinterpret_cast<const std::uint8_t*>(asset.data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli failed for " + asset.key);
  }
  out.resize(size);
  return out;
}

// A C++ string literal for arbitrary text (keys and hashes).
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7f || c == '?') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: vantir-gen-assets <web-dir> <out-dir> [quality] [cache-dir]\n";
    return 2;
  }
  if (sodium_init() < 0) {
    std::cerr << "vantir-gen-assets: libsodium failed to start\n";
    return 1;
  }
  try {
    const fs::path web_dir = fs::canonical(argv[1]);
    const fs::path out_dir = fs::absolute(argv[2]);
    const int quality = argc > 3 ? std::atoi(argv[3]) : 11;
    const fs::path cache_dir = argc > 4 ? fs::path(argv[4]) : out_dir / "brotli-cache";
    fs::create_directories(out_dir);
    fs::create_directories(cache_dir);
    if (!fs::exists(web_dir / "index.html")) {
      throw std::runtime_error("no index.html in " + web_dir.string() +
                               ": run the web build first");
    }

    std::vector<Asset> assets;
    for (const auto& entry : fs::recursive_directory_iterator(web_dir)) {
      if (!entry.is_regular_file()) continue;
      // The web build's precompressed copies ("x.js.br", "x.js.gz") serve
      // browsers; the bundle compresses every file itself.
      const fs::path& file = entry.path();
      if ((file.extension() == ".br" || file.extension() == ".gz") &&
          fs::is_regular_file(fs::path(file).replace_extension())) {
        continue;
      }
      Asset asset;
      asset.source = entry.path();
      asset.key = "/" + fs::relative(entry.path(), web_dir).generic_string();
      asset.script = ends_with(asset.key, ".js") || ends_with(asset.key, ".mjs");
      assets.push_back(std::move(asset));
    }
    std::sort(assets.begin(), assets.end(),
              [](const Asset& a, const Asset& b) { return a.key < b.key; });

    // Largest first, so the two big workers do not end up last on one thread.
    std::vector<std::size_t> order(assets.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    for (auto& a : assets) a.data = read_file(a.source);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return assets[a].data.size() > assets[b].data.size();
    });

    std::atomic<std::size_t> next{0};
    std::mutex error_mutex;
    std::string error;
    auto work = [&] {
      while (true) {
        const std::size_t i = next.fetch_add(1);
        if (i >= order.size()) return;
        Asset& asset = assets[order[i]];
        try {
          unsigned char digest[crypto_hash_sha256_BYTES];
          crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(asset.data.data()),
                             asset.data.size());
          asset.sha256_hex = hex(digest, sizeof digest);
          const fs::path cached =
              cache_dir / (asset.sha256_hex + "-q" + std::to_string(quality) + ".br");
          if (fs::exists(cached)) {
            asset.compressed = read_file(cached);
          } else {
            asset.compressed = compress(asset, quality);
            write_if_changed(cached, asset.compressed);
          }
        } catch (const std::exception& e) {
          std::lock_guard lock(error_mutex);
          error = e.what();
        }
      }
    };
    const unsigned threads = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
    for (auto& t : pool) t.join();
    if (!error.empty()) throw std::runtime_error(error);

    std::string blob;
    std::ostringstream index;
    std::vector<std::string> hashes;
    std::size_t total = 0;
    index << "// Generated by vantir-gen-assets from the web build. Do not edit.\n"
          << "#include <cstdint>\n#include <string_view>\n\n#include \"shell/assets.h\"\n\n"
          << "extern \"C\" const std::uint8_t vantir_asset_blob[];\n\n"
          << "namespace {\n\nusing vantir::shell::AssetEntry;\n\n"
          << "constexpr AssetEntry kEntries[] = {\n";
    for (const Asset& asset : assets) {
      index << "    {" << literal(asset.key) << ", " << blob.size() << "u, "
            << asset.compressed.size() << "u, " << asset.data.size() << "u},\n";
      blob += asset.compressed;
      total += asset.data.size();
      if (asset.script) {
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(asset.data.data()),
                           asset.data.size());
        char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES,
                                           sodium_base64_VARIANT_ORIGINAL)];
        sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
        hashes.push_back("'sha256-" + std::string(b64) + "'");
      }
    }
    index << "};\n\nconstexpr std::string_view kScriptHashes[] = {\n";
    for (const auto& h : hashes) index << "    " << literal(h) << ",\n";
    if (hashes.empty()) index << "    \"\",\n";
    index << "};\n\n}  // namespace\n\n"
          << "const vantir::shell::AssetMap& vantir::shell::embedded_assets() {\n"
          << "  static const AssetMap map(vantir_asset_blob, kEntries,\n"
          << "                            std::span(kScriptHashes, " << hashes.size() << "));\n"
          << "  return map;\n}\n";

    unsigned char blob_digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(blob_digest, reinterpret_cast<const unsigned char*>(blob.data()),
                       blob.size());
    const fs::path bin_path = out_dir / "assets.bin";
    std::ostringstream assembly;
    // The digest line makes this file change whenever the blob does, so the
    // object is rebuilt although .incbin is invisible to dependency scanning.
    assembly << "/* Generated by vantir-gen-assets. blob sha256 " << hex(blob_digest, 32) << " */\n"
             << "  .section .rodata.vantir_assets,\"a\",@progbits\n"
             << "  .global vantir_asset_blob\n"
             << "  .type vantir_asset_blob, @object\n"
             << "  .balign 16\n"
             << "vantir_asset_blob:\n"
             << "  .incbin " << literal(bin_path.string()) << "\n"
             << "  .byte 0\n"
             << "  .size vantir_asset_blob, . - vantir_asset_blob\n"
             << "  .section .note.GNU-stack,\"\",@progbits\n";
    write_if_changed(bin_path, blob);
    write_if_changed(out_dir / "assets.S", assembly.str());
    write_if_changed(out_dir / "assets_index.cpp", index.str());
    std::cout << "vantir-gen-assets: " << assets.size() << " files, " << total << " bytes -> "
              << blob.size() << " compressed, " << hashes.size() << " script hashes (quality "
              << quality << ")\n";
  } catch (const std::exception& e) {
    std::cerr << "vantir-gen-assets: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

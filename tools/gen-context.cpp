// Build-time generator of the compiled-in application context data.
//
//   vantir-gen-context --config <file> --capabilities <dir> --permissions <dir>
//                      --out <file.cpp> [--updater-pubkey <text>]
//                      [--updater-endpoint <url>]
//
// Reads the application configuration, the capability files and the
// permission manifests (JSON), applies the deployment settings given on the
// command line, checks that every granted permission exists, and writes one
// C++ source holding the documents and the 32x32 window icon as constant
// data. The configuration's own values (version,
// development address) are parsed when the program starts, where an invalid
// value makes context creation fail.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "read_file.h"
#include "shell/acl.h"

namespace fs = std::filesystem;
using nlohmann::json;
using vantir::tools::read_file;

namespace {

json parse_file(const fs::path& path) {
  try {
    return json::parse(read_file(path));
  } catch (const json::exception& e) {
    throw std::runtime_error(path.string() + ": " + e.what());
  }
}

std::vector<fs::path> json_files(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file() && e.path().extension() == ".json") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A raw string literal whose delimiter does not occur in the text.
std::string raw_literal(const std::string& text) {
  std::string delim = "vj";
  while (text.find(")" + delim + "\"") != std::string::npos) delim += "x";
  // Long literals are split: some compilers cap one literal's length.
  std::string out;
  std::size_t i = 0;
  do {
    std::size_t end = std::min(text.size(), i + 16000);
    // Never split inside a UTF-8 sequence.
    while (end < text.size() && end > i + 1 &&
           (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
      --end;
    }
    if (i) out += "\n    ";
    out += "R\"" + delim + "(" + text.substr(i, end - i) + ")" + delim + "\"";
    i = end;
  } while (i < text.size());
  return out;
}

// The product logo in the theme's sage green (#87A96B) on transparent: a page
// with a folded corner and a pen stroke across it, antialiased by 4x4
// supersampling.
std::vector<unsigned char> draw_icon() {
  constexpr int N = 32;
  std::vector<unsigned char> rgba(N * N * 4, 0);
  auto inside_page = [](double x, double y) {
    const double l = 6, r = 26, t = 3, b = 29, fold = 7, radius = 2.5;
    if (x < l || x > r || y < t || y > b) return false;
    if (x - (r - fold) > y - t) return false;  // the folded corner is cut away
    auto corner = [&](double cx, double cy) { return std::hypot(x - cx, y - cy) <= radius; };
    if (x < l + radius && y < t + radius) return corner(l + radius, t + radius);
    if (x < l + radius && y > b - radius) return corner(l + radius, b - radius);
    if (x > r - radius && y > b - radius) return corner(r - radius, b - radius);
    return true;
  };
  auto in_fold = [](double x, double y) {
    const double r = 26, t = 3, fold = 7;
    return x >= r - fold && y <= t + fold && x - (r - fold) <= y - t + 0.0 &&
           x - (r - fold) >= (y - t) - 1.6;
  };
  auto in_stroke = [](double x, double y) {
    // A gentle wave across the page, cut out of it.
    const double cy = 18 + 2.2 * std::sin((x - 9) / 3.0);
    return x >= 9 && x <= 23 && std::abs(y - cy) <= 1.1;
  };
  for (int py = 0; py < N; ++py) {
    for (int px = 0; px < N; ++px) {
      int hits = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          const double x = px + (sx + 0.5) / 4, y = py + (sy + 0.5) / 4;
          if ((inside_page(x, y) && !in_stroke(x, y)) || in_fold(x, y)) ++hits;
        }
      }
      unsigned char* p = &rgba[(py * N + px) * 4];
      p[0] = 0x87;
      p[1] = 0xA9;
      p[2] = 0x6B;
      p[3] = static_cast<unsigned char>(hits * 255 / 16);
    }
  }
  return rgba;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    fs::path config_path, capabilities_dir, permissions_dir, out_path;
    std::string pubkey, endpoint;
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      auto next = [&]() -> std::string {
        if (i + 1 >= argc) throw std::runtime_error("missing value after " + arg);
        return argv[++i];
      };
      if (arg == "--config")
        config_path = next();
      else if (arg == "--capabilities")
        capabilities_dir = next();
      else if (arg == "--permissions")
        permissions_dir = next();
      else if (arg == "--out")
        out_path = next();
      else if (arg == "--updater-pubkey")
        pubkey = next();
      else if (arg == "--updater-endpoint")
        endpoint = next();
      else
        throw std::runtime_error("unknown argument " + arg);
    }
    if (config_path.empty() || capabilities_dir.empty() || permissions_dir.empty() ||
        out_path.empty()) {
      throw std::runtime_error("--config, --capabilities, --permissions and --out are required");
    }

    json config = parse_file(config_path);
    if (!config.is_object()) throw std::runtime_error("the configuration must be an object");
    json& updater = config["plugins"]["updater"];
    if (!pubkey.empty()) updater["pubkey"] = pubkey;
    if (!endpoint.empty()) updater["endpoints"] = json::array({endpoint});

    json capabilities = json::array();
    for (const auto& file : json_files(capabilities_dir)) {
      json cap = parse_file(file);
      if (cap.is_array()) {
        for (auto& c : cap) capabilities.push_back(std::move(c));
      } else {
        capabilities.push_back(std::move(cap));
      }
    }
    json permissions = json::object();
    for (const auto& file : json_files(permissions_dir)) {
      json part = parse_file(file);
      if (!part.is_object()) throw std::runtime_error(file.string() + " must hold an object");
      for (auto& [name, manifest] : part.items()) {
        if (permissions.contains(name)) throw std::runtime_error("manifest defined twice: " + name);
        permissions[name] = manifest;
      }
    }
    // A capability that names a missing permission is a build error.
    vantir::shell::resolve_capabilities(vantir::shell::build_permission_catalogue(permissions),
                                        capabilities);

    std::ostringstream out;
    out << "// Generated by vantir-gen-context from config/. Do not edit.\n"
        << "#include \"shell/app_context.h\"\n\n"
        << "namespace vantir::shell::generated {\n\n"
        << "extern const std::string_view kConfigJson = " << raw_literal(config.dump()) << ";\n\n"
        << "extern const std::string_view kCapabilitiesJson = " << raw_literal(capabilities.dump())
        << ";\n\n"
        << "extern const std::string_view kPermissionsJson = " << raw_literal(permissions.dump())
        << ";\n\n"
        << "alignas(16) extern const std::uint8_t kWindowIcon[32 * 32 * 4] = {";
    const auto icon = draw_icon();
    for (std::size_t i = 0; i < icon.size(); ++i) {
      out << (i % 16 == 0 ? "\n    " : " ") << static_cast<int>(icon[i]) << ",";
    }
    out << "\n};\n\n}  // namespace vantir::shell::generated\n";

    const std::string text = out.str();
    std::error_code ec;
    if (fs::exists(out_path, ec) && read_file(out_path) == text) return 0;
    fs::create_directories(out_path.parent_path());
    std::ofstream file(out_path, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file) throw std::runtime_error("cannot write " + out_path.string());
  } catch (const std::exception& e) {
    std::cerr << "vantir-gen-context: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

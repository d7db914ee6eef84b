#include "options.h"

#include <charconv>

namespace vantir::services {

std::string usage() {
  return "usage: vantir-services --web-root DIR --port N [--test-docs DIR]\n"
         "                      [--relay-a-down] [--relay-b-down] [--allow-test-host NAME]...\n"
         "                      [--fetch-max-bytes N] [--fetch-timeout-ms N]\n" +
         page_function_usage() +
         "Serves the web build and the local stand-ins on 127.0.0.1 (port 0: a free port).\n" +
         backend::backend_usage() + "                      [--search-index DIR]\n";
}

ParsedOptions parse_options(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  bool have_root = false;
  bool have_port = false;
  backend::SettingsSources backend_sources;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        parsed.error = arg + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
    } else if (arg == "--web-root") {
      if (!value(v)) return parsed;
      parsed.options.web_root = v;
      have_root = true;
    } else if (arg == "--port") {
      if (!value(v)) return parsed;
      int port = -1;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
      if (ec != std::errc() || end != v.data() + v.size() || port < 0 || port > 65535) {
        parsed.error = "--port: not a port number: " + v;
        return parsed;
      }
      parsed.options.port = port;
      have_port = true;
    } else if (arg == "--test-docs") {
      if (!value(v)) return parsed;
      parsed.options.test_docs = v;
    } else if (arg == "--relay-a-down") {
      parsed.options.relay_a_down = true;
    } else if (arg == "--relay-b-down") {
      parsed.options.relay_b_down = true;
    } else if (arg == "--allow-test-host") {
      // The relays and the PDF proxy fetch public hosts only; a host named
      // here is fetched whatever it resolves to (local test documents).
      if (!value(v)) return parsed;
      for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      parsed.options.fetch.test_hosts.push_back(v);
    } else if (arg == "--fetch-max-bytes" || arg == "--fetch-timeout-ms") {
      if (!value(v)) return parsed;
      long long n = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec != std::errc() || end != v.data() + v.size() || n <= 0) {
        parsed.error = arg + ": not a positive number: " + v;
        return parsed;
      }
      if (arg == "--fetch-max-bytes") {
        parsed.options.fetch.max_bytes = static_cast<size_t>(n);
      } else {
        parsed.options.fetch.timeout = std::chrono::milliseconds(n);
      }
    } else if (backend::parse_backend_option(args, i, parsed.options.backend, backend_sources,
                                             parsed.error)) {
      if (!parsed.error.empty()) return parsed;
    } else if (int taken = parse_page_function_option(args, i, parsed.options.word_conversion,
                                                      parsed.options.consent_region, parsed.error);
               taken != 0) {
      if (taken < 0) return parsed;
      i += static_cast<size_t>(taken) - 1;
    } else if (arg == "--search-index") {
      if (!value(v)) return parsed;
      parsed.options.search_index = v;
    } else {
      parsed.error = "unknown argument: " + arg;
      return parsed;
    }
  }
  if (!parsed.help && (!have_root || !have_port)) {
    parsed.error = "--web-root and --port are required";
  }
  if (parsed.error.empty())
    parsed.error = backend::apply_settings(backend_sources, parsed.options.backend);
  return parsed;
}

}  // namespace vantir::services

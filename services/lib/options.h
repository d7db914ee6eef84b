#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "backend/settings.h"

namespace vantir::services {

struct Options {
  std::filesystem::path web_root;
  int port = 0;                     // 0 picks a free port
  std::filesystem::path test_docs;  // empty: no test documents
  bool relay_a_down = false;
  bool relay_b_down = false;
  // Host names the relays treat as 127.0.0.1 (tests map them in the browser,
  // so a link is not recognisably local to the interface).
  std::vector<std::string> relay_host_aliases;
  backend::BackendSettings backend;
};

struct ParsedOptions {
  Options options;
  bool help = false;
  std::string error;  // non-empty: the command line was wrong
};

ParsedOptions parse_options(const std::vector<std::string>& args);
std::string usage();

}  // namespace vantir::services

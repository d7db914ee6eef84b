#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lib/backend/settings.h"
#include "lib/conversion/page_functions.h"
#include "lib/fetch/public_fetch.h"
#include "lib/http/guarded_server.h"

namespace vantir::services {

struct Options {
  std::filesystem::path web_root;
  int port = 0;                     // 0 picks a free port
  std::filesystem::path test_docs;  // empty: no test documents
  bool relay_a_down = false;
  bool relay_b_down = false;
  // What the relays and the PDF proxy may fetch (public hosts; test hosts
  // only through --allow-test-host).
  FetchPolicy fetch;
  backend::BackendSettings backend;
  WordConversionConfig word_conversion;
  ConsentRegionConfig consent_region;
  // How long a client may take to send a request and to take its answer.
  RequestLimits limits;
  // Request bodies larger than this are refused (413).
  size_t max_body_bytes = size_t{256} << 20;
  // Index of the search stand-in (tools/build-search-index.mjs); empty: none.
  std::filesystem::path search_index;
};

struct ParsedOptions {
  Options options;
  bool help = false;
  std::string error;  // non-empty: the command line was wrong
};

ParsedOptions parse_options(const std::vector<std::string>& args);
std::string usage();

}  // namespace vantir::services

// Stand-ins for the information pages and the cloud chooser:
//  - the release list the downloads page reads (a fixed set of releases
//    with drafts, a pre-release and installers for every system) and the
//    installers' download addresses;
//  - "/api/search" over an index of real PDF files (built by
//    tools/build-search-index.mjs) and those files, readable from any origin;
//  - the cloud chooser's script, whose picker offers the local documents;
//  - Dropbox's two hosts for "/scl/fi/<id>/<name>": the sharing host answers
//    a preview page, the direct-content host the file (tests map both names
//    to this server in the browser).
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/http/router.h"

namespace vantir::services {

struct SearchDocument {
  std::string file;  // name below the index's docs/ folder
  std::string title;
  int pages = 0;
  long long size = 0;
  std::string date;  // YYYY-MM-DD or empty
  std::string package;
  std::string text;        // whitespace collapsed
  std::string lower_text;  // for matching
  std::string lower_title;
};

class SearchIndex {
 public:
  // Reads <dir>/index.json; error() tells what went wrong.
  explicit SearchIndex(std::filesystem::path dir);
  SearchIndex() = default;

  const std::string& error() const { return error_; }
  const std::filesystem::path& docs_dir() const { return docs_dir_; }
  const std::vector<SearchDocument>& documents() const { return documents_; }

  // The reply of "/api/search" for `query` (the "filetype:" operator is
  // ignored) and a 1-based `page` of ten: {results, totalResults}. Result
  // addresses begin with `origin` ("http://host:port").
  nlohmann::json search(const std::string& query, int page, const std::string& origin) const;

  void add(SearchDocument doc);

 private:
  std::filesystem::path docs_dir_;
  std::vector<SearchDocument> documents_;
  std::string error_;
};

// Terms of a query past which the rest is not looked for.
constexpr size_t kMaxQueryTerms = 32;

// Lower-case words of a query, without "filetype:..." operators, each once,
// the first kMaxQueryTerms of them.
std::vector<std::string> query_terms(const std::string& query);

// The fixed release list; relative download addresses are made absolute
// with `origin`.
nlohmann::json release_list(const std::string& origin);

// The scheme and host a browser used to reach this server.
std::string request_origin(const httplib::Request& req);

struct InfoServicesConfig {
  std::filesystem::path search_index;  // empty: no search documents
  std::filesystem::path test_docs;     // canonical; empty: none
  std::string dropbox_share_host = "www.dropbox.com";
  std::string dropbox_content_host = "dl.dropboxusercontent.com";
};

// Registers every route above. Fails (returns an error text) when the
// search index is named but unreadable.
std::string add_info_services(Router& router, const InfoServicesConfig& config);

}  // namespace vantir::services

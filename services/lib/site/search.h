// "/api/search" over an index of real PDF files (built by
// tools/build-search-index.mjs), and "/search-docs/<name>": those files,
// readable from any origin.
#pragma once

#include <filesystem>
#include <memory>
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

// Registers "/api/search" and "/search-docs/".
void add_search(Router& router, std::shared_ptr<const SearchIndex> index);

}  // namespace vantir::services

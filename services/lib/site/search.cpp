/*
 * Loads a JSON index of documents into memory, answers ranked and paged text searches over it, and
 * serves the indexed files. The constructor passes each usable entry to add(), which stores
 * lower-case copies of title and text; search() splits the query with query_terms(), matches
 * against those copies and cuts its snippets from the original text. That works because
 * ascii_lower() keeps the length, so an offset found in one text fits the other. Both route
 * handlers share one const index, which has to be filled before it is registered.
 */
#include "search.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "lib/encoding/json_text.h"
#include "lib/http/cors.h"
#include "lib/http/file_response.h"
#include "site_answers.h"

namespace vantir::services {
namespace {

using nlohmann::json;

constexpr int kPageSize = 10;

// Matches do not overlap, since the search resumes behind the whole needle: "aaaa" holds "aa"
// twice. An empty needle would match in place until `cap` is reached; query_terms() drops empty
// words.
size_t count_occurrences(const std::string& haystack, const std::string& needle, size_t cap) {
  size_t count = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos && count < cap;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

bool utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// About 240 bytes of `text` around `at`, cut at spaces and never inside a
// UTF-8 sequence, with "..." where it was cut.
std::string snippet_around(const std::string& text, size_t at) {
  // For a match at 200 in a text of 1000 bytes the window is 120 to 360. The start then moves
  // forward past a space and the end back to one, but neither crosses the match; without such a
  // space the raw cut stays.
  size_t begin = at > 80 ? at - 80 : 0;
  size_t end = std::min(text.size(), at + 160);
  if (begin > 0) {
    size_t space = text.find(' ', begin);
    begin = (space != std::string::npos && space < at) ? space + 1 : begin;
  }
  if (end < text.size()) {
    size_t space = text.rfind(' ', end);
    end = (space != std::string::npos && space > at) ? space : end;
  }
  while (begin < text.size() && utf8_continuation(text[begin])) ++begin;
  while (end < text.size() && end > begin && utf8_continuation(text[end])) --end;
  std::string out = text.substr(begin, end - begin);
  if (begin > 0) out = "..." + out;
  if (end < text.size()) out += "...";
  return out;
}

// Bytes print without decimals, larger units with one: 5000 becomes "4.9 KB". GB is the last unit,
// so larger values just grow in front of it.
std::string human_size(long long bytes) {
  const char* units[] = {"B", "KB", "MB", "GB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  std::ostringstream out;
  out.precision(unit == 0 ? 0 : 1);
  out << std::fixed << value << " " << units[unit];
  return out.str();
}

}  // namespace

// The query `"Hello," filetype:pdf hello.` gives the single term "hello". A dot is removed at the
// end of a word but kept at its start, so ".net" stays whole.
std::vector<std::string> query_terms(const std::string& query) {
  std::vector<std::string> terms;
  std::istringstream words(ascii_lower(query));
  std::string word;
  while (words >> word) {
    if (word.rfind("filetype:", 0) == 0) continue;
    // Quotes and trailing punctuation are not part of what is looked for.
    auto keep = [](char c) { return !std::strchr("\"'()[]{},;:!?", c); };
    while (!word.empty() && !keep(word.front())) word.erase(word.begin());
    while (!word.empty() && (!keep(word.back()) || word.back() == '.')) word.pop_back();
    // Every term is looked for in every document: a repeated term adds no
    // meaning, and past kMaxQueryTerms a query only costs time.
    if (!word.empty() && std::find(terms.begin(), terms.end(), word) == terms.end()) {
      terms.push_back(word);
      if (terms.size() == kMaxQueryTerms) break;
    }
  }
  return terms;
}

// When the index is missing or malformed, error_ is set and the document list stays empty, so
// search() then finds nothing. docs_dir_ is set before that, and keeps the path as given if it has
// no canonical form.
SearchIndex::SearchIndex(std::filesystem::path dir) : docs_dir_(dir / "docs") {
  // Documents are looked up by canonical path; so is the folder holding them.
  if (auto canonical = canonical_root(docs_dir_)) docs_dir_ = *canonical;
  std::ifstream in(dir / "index.json", std::ios::binary);
  if (!in) {
    error_ = "search index not found: " + (dir / "index.json").string();
    return;
  }
  json data = read_json(std::string(std::istreambuf_iterator<char>(in), {}));
  // The order of the tests matters: contains() is false for anything but an object, so the []
  // access behind it runs only on an existing key and cannot insert one.
  if (data.is_discarded() || !data.contains("documents") || !data["documents"].is_array()) {
    error_ = "search index unreadable: " + (dir / "index.json").string();
    return;
  }
  for (const auto& d : data["documents"]) {
    // An entry needs a file name because its address is built from it. The other fields have
    // defaults, and a missing title becomes the file name.
    if (!d.is_object() || !d.contains("file") || !d["file"].is_string()) continue;
    SearchDocument doc;
    doc.file = d["file"].get<std::string>();
    doc.title = d.value("title", doc.file);
    doc.pages = d.value("pages", 0);
    doc.size = d.value("size", 0LL);
    doc.date = d.value("date", "");
    doc.package = d.value("package", "");
    doc.text = d.value("text", "");
    add(std::move(doc));
  }
}

// Sets the lower-case fields itself, so callers need not fill them. Adding can move the stored
// documents, which invalidates pointers such as those search() holds while it runs.
void SearchIndex::add(SearchDocument doc) {
  doc.lower_text = ascii_lower(doc.text);
  doc.lower_title = ascii_lower(doc.title);
  documents_.push_back(std::move(doc));
}

// A document is a hit only if every term occurs in its title or text. A title match counts 100 and
// each occurrence in the text 1, up to 50 per term: one term in the title and 3 times in the text,
// plus another 7 times in the text, scores 110. A query without terms has no hits.
json SearchIndex::search(const std::string& query, int page, const std::string& origin) const {
  const auto terms = query_terms(query);
  struct Hit {
    const SearchDocument* doc;
    size_t score;
    size_t first;  // where the first term was found in the text
  };
  std::vector<Hit> hits;
  if (!terms.empty()) {
    for (const auto& doc : documents_) {
      size_t score = 0;
      bool all = true;
      for (const auto& term : terms) {
        const bool in_title = doc.lower_title.find(term) != std::string::npos;
        const size_t in_text = count_occurrences(doc.lower_text, term, 50);
        if (!in_title && in_text == 0) {
          all = false;
          break;
        }
        score += (in_title ? 100 : 0) + in_text;
      }
      // `first` is npos when the first term occurs in the title alone; the snippet is then taken
      // from the start of the text.
      if (all) hits.push_back({&doc, score, doc.lower_text.find(terms.front())});
    }
  }
  // Equal scores are ordered by title, and equal titles keep their index order, so the same query
  // splits into pages the same way each time.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.doc->title < b.doc->title;
  });
  json results = json::array();
  // Page 3 starts at hit 20. A page past the last hit gives an empty list, while totalResults
  // still counts all hits.
  const size_t from = static_cast<size_t>(std::max(page, 1) - 1) * kPageSize;
  for (size_t i = from; i < hits.size() && i < from + kPageSize; ++i) {
    const SearchDocument& doc = *hits[i].doc;
    const std::string snippet = hits[i].first == std::string::npos
                                    ? snippet_around(doc.text, 0)
                                    : snippet_around(doc.text, hits[i].first);
    json result = {
        {"title", doc.title},
        {"description", std::to_string(doc.pages) + " pages, " + human_size(doc.size) +
                            " (Debian package " + doc.package + "): " + snippet},
        {"snippet", snippet},
        {"url", origin + "/search-docs/" + url_component(doc.file)},
    };
    if (!doc.date.empty()) result["date"] = doc.date;
    results.push_back(std::move(result));
  }
  return {{"results", results}, {"totalResults", hits.size()}};
}

// Each handler holds its own shared pointer, so the index lives as long as the handlers do.
void add_search(Router& router, std::shared_ptr<const SearchIndex> index) {
  router.add({"api", "search"}, {"POST", "OPTIONS"},
             with_preflight("POST, OPTIONS", [index](const RouteRequest& rr, Response& res) {
               allow_any_origin(res);
               json body = read_json(rr.req.body);
               if (body.is_discarded() || !body.is_object() || !body.contains("query") ||
                   !body["query"].is_string()) {
                 return send_json(res, 400, {{"error", "Invalid search request"}});
               }
               // A missing page, or one that is not an integer, such as "2" or 1.5, means page 1;
               // an integer outside 1 to 1000 is refused.
               int page = 1;
               if (body.contains("page") && body["page"].is_number_integer()) {
                 page = body["page"].get<int>();
               }
               if (page < 1 || page > 1000) {
                 return send_json(res, 400, {{"error", "Invalid page number"}});
               }
               send_json(
                   res, 200,
                   index->search(body["query"].get<std::string>(), page, request_origin(rr.req)));
             }));
  router.add({"search-docs"}, {"GET", "OPTIONS"},
             with_preflight("GET, HEAD, OPTIONS", [index](const RouteRequest& rr, Response& res) {
               send_doc(rr, res, index->docs_dir(), rr.rest);
             }));
}

}  // namespace vantir::services

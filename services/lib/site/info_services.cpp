/*
 * Answers release, search, chooser and sharing-link requests from a fixed table, an index file and
 * document folders. add_info_services loads the index first and registers routes only when that
 * worked; the handlers then share the index through a shared_ptr and only read it. A search passes
 * through query_terms, is scored and paged by SearchIndex::search, and yields addresses under
 * "/search-docs/", which another route serves from the same index's folder. The origin is worked
 * out for each request and put in front of generated links.
 */
#include "info_services.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "lib/encoding/json_text.h"
#include "lib/http/cors.h"
#include "lib/http/file_response.h"

namespace vantir::services {
namespace {

using nlohmann::json;

// search() skips (page - 1) * kPageSize hits, so page 3 begins at hit 20, counted from 0.
constexpr int kPageSize = 10;

// Changes only the bytes A to Z, so the length stays the same and UTF-8 sequences stay whole.
// search() depends on this: it finds a position in lower_text and uses it in the original text.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Counts matches that do not overlap, so "aa" occurs twice in "aaaa", and stops at `cap`. `needle`
// must not be empty, because the search would then never move forward; query_terms returns no
// empty words.
size_t count_occurrences(const std::string& haystack, const std::string& needle, size_t cap) {
  size_t count = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos && count < cap;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// The mask keeps the top two bits, which are 10 in every byte of a UTF-8 sequence after its first.
// For C3 A9, the first byte gives C0 (false) and the second gives 80 (true).
bool utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// About 240 bytes of `text` around `at`, cut at spaces and never inside a
// UTF-8 sequence, with "..." where it was cut.
std::string snippet_around(const std::string& text, size_t at) {
  // The window is clamped to the text: a match at 200 in 1000 bytes gives 120 to 360. The
  // comparison comes before the subtraction because a size_t below zero would wrap to a huge
  // value.
  size_t begin = at > 80 ? at - 80 : 0;
  size_t end = std::min(text.size(), at + 160);
  // A cut start moves on to the next word, but only when the space lies before `at`, so the match
  // stays in the snippet. Otherwise the raw position is kept, and the loop below moves it off the
  // middle of a character.
  if (begin > 0) {
    size_t space = text.find(' ', begin);
    begin = (space != std::string::npos && space < at) ? space + 1 : begin;
  }
  // The end moves back to a space, but never to one at or before the match.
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

// Divides by 1024 until the value is below 1024 or the unit is GB, so 1023 gives "1023 B", 1536
// gives "1.5 KB" and 5 TB is still written in GB. Whole bytes get no decimal place.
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

// The release list of the downloads page. Deliberately out of date order,
// with a draft (never shown) newer than everything else, a pre-release
// holding only a macOS installer, installers for every system in the stable
// release, the update feed's JSON file, an upper-case Windows installer and
// an asset whose address is not a web link. An asset without an address of
// its own is served from "/releases/download/<tag>/<name>".
struct AssetRow {
  const char* name;
  long long size;
  long long downloads;
  // Null lets release_list build the address from the origin, the tag and the name.
  const char* url = nullptr;
};

struct ReleaseRow {
  const char* name;
  const char* tag;
  // release_list passes drafts on with this flag set, so leaving them out is up to whoever reads
  // the list.
  bool draft;
  bool prerelease;
  const char* published_at;
  const char* body;
  std::vector<AssetRow> assets;
};

// Built on the first call and shared from then on. C++ guards the initialization of a local
// static, so handlers on several threads may call this at once.
const std::vector<ReleaseRow>& release_rows() {
  static const std::vector<ReleaseRow> rows = {
      {"",
       "v2.18.0",
       false,
       false,
       "2026-01-15T09:30:00Z",
       "Bug fixes.\nNotes keep their colour after <script>alert(1)</script> a reload.",
       {{"VANTIRPDF-2.18.0-SETUP.EXE", 5242880, 1234567},
        {"VantirPDF-2.18.0.x86_64.rpm", 1023, 0, "javascript:alert(document.domain)"}}},
      {"VantirPDF 3.0 (unpublished)",
       "v3.0.0",
       true,
       false,
       "2026-09-01T00:00:00Z",
       "Draft.",
       {{"VantirPDF_3.0.0_x64-setup.exe", 100, 0}, {"VantirPDF_3.0.0_amd64.deb", 100, 0}}},
      {"VantirPDF 2.19.3",
       "v2.19.3",
       false,
       false,
       "2026-03-02T12:00:00Z",
       "## What's new\n- **Faster** page rendering\n- Sticky notes in `dark` mode",
       {{"latest.json", 2048, 99},
        {"VantirPDF_2.19.3_x64_en-US.msi", 7340032, 4321},
        {"VantirPDF_2.19.3_x64-setup.exe", 6291456, 10},
        {"VantirPDF_2.19.3_amd64.deb", 8912896, 1536},
        {"VantirPDF_2.19.3_amd64.AppImage", 94371840, 7}}},
      {"VantirPDF 2.20.0 beta 1",
       "v2.20.0-beta.1",
       false,
       true,
       "2026-04-10T08:00:00Z",
       "",
       {{"VantirPDF_2.20.0-beta.1_aarch64.dmg", 10485760, 3}, {"latest.json", 2048, 0}}},
  };
  return rows;
}

// The chooser's script: window.Dropbox with isBrowserSupported and choose.
// choose() shows a small in-page picker of the stand-in's documents. Tests
// steer it through window.__vantirChooser: {supported: false} refuses the
// browser, {throwMessage} makes choose throw, {files: [...]} replaces the
// offered files ({name, link, bytes}).
const char* const kChooserScript = R"js((function () {
  var script = document.currentScript;
  var origin = script && script.src ? new URL(script.src).origin : location.origin;
  function plan() { return window.__vantirChooser || {}; }
  function close(box) { if (box.parentNode) box.parentNode.removeChild(box); }
  function show(files, options) {
    var box = document.createElement('div');
    box.setAttribute('role', 'dialog');
    box.setAttribute('aria-label', 'Choose from Dropbox');
    box.setAttribute('data-chooser-standin', '');
    box.style.cssText = 'position:fixed;inset:0;z-index:2147483647;display:flex;' +
      'align-items:center;justify-content:center;background:rgba(0,0,0,.3);font:14px sans-serif';
    var panel = document.createElement('div');
    panel.style.cssText = 'background:#fff;color:#111;border-radius:8px;padding:16px;' +
      'min-width:320px;max-height:80vh;overflow:auto';
    var heading = document.createElement('h2');
    heading.textContent = 'Choose from Dropbox';
    panel.appendChild(heading);
    files.forEach(function (file) {
      var button = document.createElement('button');
      button.type = 'button';
      button.textContent = file.name;
      button.style.cssText = 'display:block;width:100%;text-align:left;margin:4px 0;padding:6px';
      button.onclick = function () {
        close(box);
        options.success([{ id: 'id:' + file.name, name: file.name, link: file.link,
          bytes: file.bytes, icon: '', isDir: false }]);
      };
      panel.appendChild(button);
    });
    var cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.textContent = 'Cancel';
    cancel.onclick = function () { close(box); if (options.cancel) options.cancel(); };
    panel.appendChild(cancel);
    box.appendChild(panel);
    document.body.appendChild(box);
  }
  window.Dropbox = {
    appKey: script ? script.getAttribute('data-app-key') : '',
    isBrowserSupported: function () { return plan().supported !== false; },
    choose: function (options) {
      var p = plan();
      if (p.throwMessage) throw new Error(p.throwMessage);
      if (p.files) return show(p.files, options);
      var extensions = (options.extensions || []).map(function (e) { return e.toLowerCase(); });
      fetch(origin + '/chooser/files').then(function (r) { return r.json(); }).then(function (all) {
        show(all.filter(function (f) {
          return !extensions.length || extensions.some(function (e) {
            return f.name.toLowerCase().slice(-e.length) === e;
          });
        }), options);
      });
    }
  };
})();
)js";

// Regular files of `dir` (not below it), sorted by name.
std::vector<std::filesystem::directory_entry> files_of(const std::filesystem::path& dir) {
  std::vector<std::filesystem::directory_entry> out;
  std::error_code ec;
  if (dir.empty()) return out;
  // With the error code, a folder that cannot be opened gives an empty list and no exception.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.is_regular_file(ec)) out.push_back(entry);
  }
  // The order of a directory iterator is unspecified; sorting keeps the offered list the same from
  // one request to the next.
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  return out;
}

// Encodes byte by byte: "a b" becomes "a%20b", and a slash becomes "%2F", so a name stays a single
// path segment. The bytes are read as unsigned because isalnum and the shift below need values
// from 0 to 255.
std::string url_component(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// dump() throws on text that is not valid UTF-8, which is why snippet_around must not cut a
// character in two.
void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Answers the file `name` of `dir` with CORS, or 404.
void send_doc(const RouteRequest& rr, httplib::Response& res, const std::filesystem::path& dir,
              const std::vector<std::string>& segments) {
  // The headers are set before any outcome is known, so a page of another origin can read the 403
  // and 404 answers too.
  allow_any_origin(res);
  res.set_header("Cache-Control", "no-store");
  if (dir.empty() || segments.empty()) return send_text(res, 404, "Not Found");
  LookupResult found = lookup_below(dir, segments);
  if (found.kind == Lookup::kOutside) return send_text(res, 403, "Forbidden");
  // A file that was found but could not be sent is answered like a missing one.
  if (found.kind != Lookup::kFile || !send_file(rr.req, res, found.path)) {
    send_text(res, 404, "Not Found");
  }
}

// The host a request was meant for: a forwarding proxy (the browser tests
// route Dropbox's hosts here) names it in X-Forwarded-Host.
std::string host_name(const httplib::Request& req) {
  std::string host = req.get_header_value("X-Forwarded-Host");
  if (host.empty()) host = req.get_header_value("Host");
  // Callers compare the result with ==, so the configured host names must be lower-case and
  // without a port.
  host = ascii_lower(host);
  auto colon = host.rfind(':');
  // "Example.com:8080" ends up as "example.com". A bracketed IPv6 address such as "[::1]:80" is
  // left whole, port included, as its colons do not all mark a port.
  if (colon != std::string::npos && host.find(']') == std::string::npos) host.resize(colon);
  return host;
}

}  // namespace

// The order of the words is kept, as search() places the snippet at the first term. The query
// "Linux" filetype:pdf linux guide. gives the two terms linux and guide: the operator is skipped,
// the second linux is a repeat and the full stop is dropped.
std::vector<std::string> query_terms(const std::string& query) {
  std::vector<std::string> terms;
  std::istringstream words(ascii_lower(query));
  std::string word;
  // Full stops are removed only at the end of a word, so ".net" and "2.19" keep theirs.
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

// On failure error_ is set and no documents are held, so callers check error() before using the
// index. If the docs folder has no canonical form, the path stays as it was put together here.
SearchIndex::SearchIndex(std::filesystem::path dir) : docs_dir_(dir / "docs") {
  // Documents are looked up by canonical path; so is the folder holding them.
  if (auto canonical = canonical_root(docs_dir_)) docs_dir_ = *canonical;
  std::ifstream in(dir / "index.json", std::ios::binary);
  if (!in) {
    error_ = "search index not found: " + (dir / "index.json").string();
    return;
  }
  json data = read_json(std::string(std::istreambuf_iterator<char>(in), {}));
  // The order of the tests matters: contains() is false for anything but an object, so the member
  // is only accessed once it is known to be there.
  if (data.is_discarded() || !data.contains("documents") || !data["documents"].is_array()) {
    error_ = "search index unreadable: " + (dir / "index.json").string();
    return;
  }
  for (const auto& d : data["documents"]) {
    // An entry without a file name is skipped and the rest still load. The name is required
    // because the result's address is built from it.
    if (!d.is_object() || !d.contains("file") || !d["file"].is_string()) continue;
    SearchDocument doc;
    doc.file = d["file"].get<std::string>();
    // A missing title falls back to the file name; the other members fall back to zero or empty
    // text.
    doc.title = d.value("title", doc.file);
    doc.pages = d.value("pages", 0);
    doc.size = d.value("size", 0LL);
    doc.date = d.value("date", "");
    doc.package = d.value("package", "");
    doc.text = d.value("text", "");
    add(std::move(doc));
  }
}

// Fills both lower-case copies itself, overwriting what the caller put there, so matching always
// agrees with the text shown. It must not run during a search(), whose hits point into documents_
// and would dangle if the vector grew.
void SearchIndex::add(SearchDocument doc) {
  doc.lower_text = ascii_lower(doc.text);
  doc.lower_title = ascii_lower(doc.title);
  documents_.push_back(std::move(doc));
}

// A document is a hit only if each term occurs in its title or text. Terms match inside words too,
// so "art" finds "start". A query without terms gives no results and a total of 0.
json SearchIndex::search(const std::string& query, int page, const std::string& origin) const {
  const auto terms = query_terms(query);
  struct Hit {
    const SearchDocument* doc;
    size_t score;
    // npos when that term occurs only in the title; the snippet then comes from the beginning of
    // the text.
    size_t first;  // where the first term was found in the text
  };
  std::vector<Hit> hits;
  if (!terms.empty()) {
    for (const auto& doc : documents_) {
      size_t score = 0;
      bool all = true;
      for (const auto& term : terms) {
        const bool in_title = doc.lower_title.find(term) != std::string::npos;
        // The cap of 50 keeps a term's count in the text below the 100 points for a title match,
        // and ends the scan of a long text early.
        const size_t in_text = count_occurrences(doc.lower_text, term, 50);
        if (!in_title && in_text == 0) {
          all = false;
          break;
        }
        // A term in the title and 3 times in the text adds 103; one found 80 times in the text
        // alone adds 50.
        score += (in_title ? 100 : 0) + in_text;
      }
      if (all) hits.push_back({&doc, score, doc.lower_text.find(terms.front())});
    }
  }
  // Equal scores are ordered by title, and equal titles keep their order in the index. The order
  // is therefore the same for each page requested, and no hit is repeated or lost between pages.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.doc->title < b.doc->title;
  });
  json results = json::array();
  // The page is raised to at least 1 before the unsigned multiplication, which would turn page 0
  // into a huge offset. Page 2 covers hits 10 to 19; a page past the end has empty results but
  // still the full total.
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
    // An unknown date is left out of the result, so readers must expect the member to be absent.
    if (!doc.date.empty()) result["date"] = doc.date;
    results.push_back(std::move(result));
  }
  // The total is taken before paging: 23 hits give 23 on every page, including the third with its
  // 3 results.
  return {{"results", results}, {"totalResults", hits.size()}};
}

// Keeps the order of the table and drops nothing, so sorting by date and filtering are left to the
// reader.
json release_list(const std::string& origin) {
  json list = json::array();
  for (const ReleaseRow& row : release_rows()) {
    json assets = json::array();
    for (const AssetRow& asset : row.assets) {
      // The path has two segments after "/releases/download", the tag and the name, which is what
      // the download route requires. The name goes in unencoded, so names in the table must hold
      // only characters that can stand in a URL.
      const std::string own = std::string("/releases/download/") + row.tag + "/" + asset.name;
      assets.push_back({{"name", asset.name},
                        {"size", asset.size},
                        {"download_count", asset.downloads},
                        {"browser_download_url", asset.url ? asset.url : origin + own}});
    }
    list.push_back({{"name", row.name},
                    {"tag_name", row.tag},
                    {"draft", row.draft},
                    {"prerelease", row.prerelease},
                    {"published_at", row.published_at},
                    {"body", row.body},
                    {"assets", assets}});
  }
  return list;
}

// The scheme is fixed to http; only the host part depends on the request.
std::string request_origin(const httplib::Request& req) { return "http://" + request_host(req); }

std::string add_info_services(Router& router, const InfoServicesConfig& config) {
  // Without a configured index this empty one stays in use: searches then find nothing and
  // "/search-docs" answers 404, so the routes need no null check.
  auto index = std::make_shared<SearchIndex>();
  if (!config.search_index.empty()) {
    index = std::make_shared<SearchIndex>(config.search_index);
    // Returns before the first route is added, so a failed call leaves the router unchanged.
    if (!index->error().empty()) return index->error();
  }

  // The list is built for each request because its links carry that request's origin.
  router.add({"releases", "latest"}, {"GET"}, [](const RouteRequest& rr, httplib::Response& res) {
    allow_any_origin(res);
    res.set_header("Cache-Control", "no-store");
    send_json(res, 200, release_list(request_origin(rr.req)));
  });
  router.add({"releases", "download"}, {"GET"}, [](const RouteRequest& rr, httplib::Response& res) {
    // Needs exactly a tag and a name, but does not look them up in the release table: any such
    // pair gets the short text below.
    if (rr.rest.size() != 2) return send_text(res, 404, "Not Found");
    // Makes the browser save the answer instead of showing it.
    res.set_header("Content-Disposition", "attachment");
    res.set_content("stand-in installer " + rr.rest[1] + "\n", "application/octet-stream");
  });

  router.add(
      {"api", "search"}, {"POST", "OPTIONS"},
      with_preflight("POST, OPTIONS", [index](const RouteRequest& rr, httplib::Response& res) {
        // Comes before the checks so that a page of another origin can also read the 400 answers.
        allow_any_origin(res);
        json body = read_json(rr.req.body);
        // The body must be known to be an object holding "query" before body["query"] is used,
        // since that operator would otherwise add a null member or throw.
        if (body.is_discarded() || !body.is_object() || !body.contains("query") ||
            !body["query"].is_string()) {
          return send_json(res, 400, {{"error", "Invalid search request"}});
        }
        // A missing page, or one that is not an integer such as "2" in quotes, means the first
        // page. Integers outside 1 to 1000 are refused below.
        int page = 1;
        if (body.contains("page") && body["page"].is_number_integer()) {
          page = body["page"].get<int>();
        }
        if (page < 1 || page > 1000) {
          return send_json(res, 400, {{"error", "Invalid page number"}});
        }
        send_json(res, 200,
                  index->search(body["query"].get<std::string>(), page, request_origin(rr.req)));
      }));
  router.add(
      {"search-docs"}, {"GET", "OPTIONS"},
      with_preflight("GET, HEAD, OPTIONS", [index](const RouteRequest& rr, httplib::Response& res) {
        // Uses the folder of the same index the search reads, so a result's address leads to the
        // file it describes.
        send_doc(rr, res, index->docs_dir(), rr.rest);
      }));

  // Copied so that the handlers own their path; `config` belongs to the caller and may be gone
  // when a request arrives.
  const std::filesystem::path test_docs = config.test_docs;
  router.add({"chooser", "dropins.js"}, {"GET"}, [](const RouteRequest&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(kChooserScript, "text/javascript; charset=utf-8");
  });
  router.add({"chooser", "files"}, {"GET"},
             [index, test_docs](const RouteRequest& rr, httplib::Response& res) {
               const std::string origin = request_origin(rr.req);
               json files = json::array();
               // Adds one folder's files to the list, read anew at each request. The name stays
               // plain for display and is encoded only in the link.
               auto offer = [&](const std::filesystem::path& dir, const std::string& prefix) {
                 for (const auto& entry : files_of(dir)) {
                   const std::string name = entry.path().filename().string();
                   files.push_back({{"name", name},
                                    {"link", origin + prefix + url_component(name)},
                                    {"bytes", entry.file_size()}});
                 }
               };
               offer(test_docs, "/docs/cors/");
               if (!index->docs_dir().empty()) offer(index->docs_dir(), "/search-docs/");
               res.set_header("Cache-Control", "no-store");
               send_json(res, 200, files);
             });

  router.add({"scl", "fi"}, {"GET", "OPTIONS"},
             with_preflight("GET, HEAD, OPTIONS", [config, test_docs](const RouteRequest& rr,
                                                                      httplib::Response& res) {
               // Both hosts use the same path, so the host alone decides between the file, the
               // preview page and 404.
               const std::string host = host_name(rr.req);
               if (rr.rest.size() != 2) return send_text(res, 404, "Not Found");
               // With "rlkey=abc&dl=1" the file is sent; with "dl=0", or without a key, the answer
               // is 400. The key only has to be non-empty, as its value is not compared with
               // anything.
               if (host == config.dropbox_content_host) {
                 // The direct download needs the link's key and dl=1.
                 if (rr.target.query_value("rlkey").empty() || rr.target.query_value("dl") != "1") {
                   allow_any_origin(res);
                   return send_text(res, 400, "Bad Request");
                 }
                 // Only the name picks the file; the id before it is not used.
                 return send_doc(rr, res, test_docs, {rr.rest[1]});
               }
               if (host == config.dropbox_share_host) {
                 // The sharing link itself is a preview page, never the file.
                 res.set_header("Cache-Control", "no-store");
                 // The page is the same for each link, whether or not the named file exists.
                 res.set_content(
                     "<!doctype html><title>Shared file</title><p>Preview of a shared file.</p>",
                     "text/html; charset=utf-8");
                 return;
               }
               send_text(res, 404, "Not Found");
             }));
  // Empty text means success, in line with SearchIndex::error().
  return "";
}

}  // namespace vantir::services

// The stand-ins of the information pages: search over an index, the release
// list, the chooser's files and Dropbox's two hosts.
#include "lib/site/info_services.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>

#include "test_support.h"

namespace vantir::services {
namespace {

using nlohmann::json;
using testing::TempDir;

// The page count and size are fixed because the snippet test reads them back from the description:
// 1536 bytes are 1.5 KB.
SearchDocument doc(const std::string& file, const std::string& title, const std::string& text) {
  SearchDocument d;
  d.file = file;
  d.title = title;
  d.text = text;
  d.pages = 3;
  d.size = 1536;
  d.package = "pkg";
  return d;
}

TEST(QueryTerms, DropsTheFiletypeOperatorAndPunctuation) {
  struct Case {
    std::string query;
    std::vector<std::string> terms;
  };
  // Terms come out in lower case, without punctuation at their ends but with it inside ("asn.1").
  // Repeats are dropped after lowering the case, in order of first appearance, so "data Data data,
  // trees data" gives data, trees.
  for (const Case& c : std::vector<Case>{
           {"  Valgrind Manual filetype:pdf", {"valgrind", "manual"}},
           {"\"ASN.1\" library, filetype:PDF", {"asn.1", "library"}},
           {"filetype:pdf", {}},
           {"   ", {}},
           {"crc?", {"crc"}},
           {"data Data data, trees data", {"data", "trees"}},
       }) {
    EXPECT_EQ(query_terms(c.query), c.terms) << c.query;
  }
}

// A query of 100,000 words once cost seconds of work for every request.
TEST(QueryTerms, ALongQueryIsBounded) {
  // Two ways to be long: different words run into the cap on terms, while one word repeated must
  // shrink to a single term.
  std::string distinct, repeated;
  for (int i = 0; i < 100000; ++i) {
    distinct += "w" + std::to_string(i) + " ";
    repeated += "needle ";
  }
  const auto terms = query_terms(distinct);
  ASSERT_EQ(terms.size(), kMaxQueryTerms);
  // The cap keeps the words at the front of the query and drops the later ones.
  EXPECT_EQ(terms.front(), "w0");
  EXPECT_EQ(query_terms(repeated), std::vector<std::string>{"needle"});

  SearchIndex index;
  for (int i = 0; i < 50; ++i) {
    std::string text;
    // Each round adds 308 bytes, so a document has about 18 KB and the 50 together over 900 KB.
    // Scanning that once for each of the 100,000 repeated words would far exceed the time limit
    // below.
    for (int k = 0; k < 60; ++k) text += std::string(300, 'a') + " needle ";
    index.add(doc("d" + std::to_string(i) + ".pdf", "Doc", text));
  }
  // The clock starts after the index is filled, so only the search is measured.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(index.search(repeated, 1, "")["totalResults"], 50);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(SearchIndexTest, EveryTermMustMatchAndTitlesRankFirst) {
  SearchIndex index;
  // This text holds the word four times, counting "data." and "Data", yet must rank below a single
  // hit in a title.
  index.add(doc("a.pdf", "Compression notes", "zlib and bzip2 compress data. Data data data."));
  index.add(doc("b.pdf", "Data structures", "trees and lists"));
  index.add(doc("c.pdf", "Other", "nothing of interest"));
  // The filetype operator must not count as a term: no document contains it, so a search that
  // required it would find nothing.
  json reply = index.search("data filetype:pdf", 1, "http://h:1");
  ASSERT_EQ(reply["totalResults"], 2);
  // "Data structures" has the word in its title: it ranks above four hits in a text.
  EXPECT_EQ(reply["results"][0]["title"], "Data structures");
  EXPECT_EQ(reply["results"][0]["url"], "http://h:1/search-docs/b.pdf");
  EXPECT_EQ(reply["results"][1]["title"], "Compression notes");
  // Each word occurs, but in different documents, and a result needs both.
  EXPECT_EQ(index.search("bzip2 trees", 1, "")["totalResults"], 0);
  // A query with no terms left finds nothing rather than everything.
  EXPECT_EQ(index.search("filetype:pdf", 1, "")["totalResults"], 0);
}

TEST(SearchIndexTest, PagesOfTenSnippetsAndSizes) {
  SearchIndex index;
  for (int i = 0; i < 23; ++i) {
    // The space in the file name is there for the address check below. Titles run from "Doc 100"
    // to "Doc 122", three digits each, so their text order equals the order of adding and d0 comes
    // first among equal hits by either.
    index.add(doc("d" + std::to_string(i) + " x.pdf", "Doc " + std::to_string(100 + i),
                  std::string(300, 'a') + " needle " + std::string(300, 'b')));
  }
  // 23 matches make pages of 10, 10 and 3. A page past the end is empty, not an error, and the
  // total stays 23 whichever page is asked for.
  EXPECT_EQ(index.search("needle", 1, "")["results"].size(), 10u);
  EXPECT_EQ(index.search("needle", 3, "")["results"].size(), 3u);
  EXPECT_EQ(index.search("needle", 4, "")["results"].size(), 0u);
  EXPECT_EQ(index.search("needle", 3, "")["totalResults"], 23);
  json first = index.search("needle", 1, "http://o")["results"][0];
  EXPECT_EQ(first["url"], "http://o/search-docs/d0%20x.pdf");
  const std::string snippet = first["snippet"];
  EXPECT_NE(snippet.find("needle"), std::string::npos);
  // The text has 608 bytes with the hit in the middle, so the snippet must be cut, and the leading
  // dots mark that it does not begin at the text's start.
  EXPECT_LT(snippet.size(), 260u);
  EXPECT_EQ(snippet.substr(0, 3), "...");
  EXPECT_NE(first["description"].get<std::string>().find("3 pages, 1.5 KB"), std::string::npos);
}

TEST(SearchIndexTest, SnippetsNeverCutAUtf8Character) {
  SearchIndex index;
  std::string text;
  // Two bytes a character before the hit and three after it, 200 and 600 bytes in all, so a window
  // measured in bytes alone could end inside a character on either side.
  for (int i = 0; i < 100; ++i) text += "\xC3\xA9";  // é
  text += "target";
  for (int i = 0; i < 200; ++i) text += "\xE2\x82\xAC";  // €
  index.add(doc("u.pdf", "U", text));
  const std::string snippet = index.search("target", 1, "")["results"][0]["snippet"];
  // A cut sequence would make the JSON writer throw or the text invalid.
  EXPECT_NO_THROW(json(snippet).dump());
  EXPECT_NE(snippet.find("target"), std::string::npos);
}

TEST(ReleaseList, DownloadAddressesBecomeAbsoluteOthersStayAsTheyAre) {
  json list = release_list("http://127.0.0.1:9");
  int drafts = 0;
  for (const auto& release : list) {
    // The flag adds 0 or 1, which makes the sum the number of drafts; they are part of the list,
    // not filtered out.
    drafts += release["draft"].get<bool>();
    for (const auto& asset : release["assets"]) {
      const std::string url = asset["browser_download_url"];
      // An address either starts at the given base or is a javascript: one passed on unchanged, so
      // a page reading the list can be tried with an address it should not follow.
      EXPECT_TRUE(url.rfind("http://127.0.0.1:9/releases/download/", 0) == 0 ||
                  url.rfind("javascript:", 0) == 0)
          << url;
    }
  }
  EXPECT_EQ(drafts, 1);
}

// A server with one local document and one indexed document. The folders are filled before serve()
// because the index is read when the application starts.
class InfoServer : public testing::ServingTest {
 protected:
  InfoServer() {
    web.write("index.html", "<!doctype html>");
    docs.write("one.pdf", "%PDF-1.4 one");
    index.write("docs/manual.pdf", "%PDF-1.4 manual");
    // Documents lie in docs/ beside the index, which names them without that folder. The size of
    // 15 is the byte length of "%PDF-1.4 manual".
    index.write("index.json",
                R"({"documents":[{"file":"manual.pdf","title":"The Manual","pages":2,)"
                R"("size":15,"date":"2024-05-01","package":"m","text":"read the manual"}]})");
    Options options;
    options.test_docs = docs.path();
    options.search_index = index.path();
    serve(options);
  }

  TempDir docs, index;
};

TEST_F(InfoServer, SearchAnswersWithCorsAndRefusesMalformedRequests) {
  auto cli = client();
  auto res =
      cli.Post("/api/search", R"({"query":"manual filetype:pdf","page":1})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "*");
  json reply = json::parse(res->body);
  EXPECT_EQ(reply["totalResults"], 1);
  EXPECT_EQ(reply["results"][0]["date"], "2024-05-01");
  const std::string url = reply["results"][0]["url"];
  // The address in the answer is absolute; only its path is requested, as the client is already
  // tied to the server's port.
  auto file = cli.Get(url.substr(url.find("/search-docs/")));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->body, "%PDF-1.4 manual");
  EXPECT_EQ(file->get_header_value("Access-Control-Allow-Origin"), "*");

  // In turn: no JSON at all, no query, and a page number below 1, the first page. Each answer must
  // still be JSON with an error, so a page can show it.
  for (const std::string body : {"not json", R"({"page":1})", R"({"query":"x","page":0})"}) {
    auto bad = cli.Post("/api/search", body, "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400) << body;
    EXPECT_TRUE(json::parse(bad->body).contains("error")) << body;
  }
}

// Addresses in answers are built from the Host header: one that is no plain
// host (bytes that are not UTF-8 once gave a 500; a path or a space would
// lead elsewhere) gives way to the address the request came to.
TEST_F(InfoServer, AddressesInAnswersCarryOnlyAPlainHost) {
  auto cli = client();
  const std::string own = "http://127.0.0.1:" + std::to_string(running->port()) + "/";
  // Only the first host is taken over into the addresses; the other three must give the server's
  // own address, and the request still succeeds.
  for (const auto& [host, expected] : std::vector<std::pair<std::string, std::string>>{
           {"localhost:5173", "http://localhost:5173/"},
           {"127.0.0.1:517\xd3\xd3", own},
           {"evil.example/x?", own},
           {"a b", own}}) {
    SCOPED_TRACE(host);
    auto releases = cli.Get("/releases/latest", {{"Host", host}});
    ASSERT_TRUE(releases);
    ASSERT_EQ(releases->status, 200);
    // Shows that at least one http address was compared; without it, a list holding none would
    // pass unnoticed.
    bool seen = false;
    for (const auto& release : json::parse(releases->body)) {
      for (const auto& asset : release["assets"]) {
        const std::string url = asset["browser_download_url"];
        // The javascript: address carries no host, so there is nothing to compare.
        if (url.rfind("http", 0) != 0) continue;
        seen = true;
        EXPECT_EQ(url.rfind(expected, 0), 0u) << url;
      }
    }
    EXPECT_TRUE(seen);
    auto search = cli.Post("/api/search", {{"Host", host}}, R"({"query":"manual","page":1})",
                           "application/json");
    ASSERT_TRUE(search);
    ASSERT_EQ(search->status, 200);
    const std::string url = json::parse(search->body)["results"][0]["url"];
    EXPECT_EQ(url.rfind(expected, 0), 0u) << url;
  }
}

TEST_F(InfoServer, DropboxSharingHostGivesAPreviewTheContentHostTheFile) {
  auto cli = client();
  // The same path is asked of both hosts: the host picks the answer, a preview page here and the
  // file's bytes below.
  auto preview = cli.Get("/scl/fi/abc/one.pdf?rlkey=k&dl=0", {{"Host", "www.dropbox.com"}});
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->status, 200);
  EXPECT_EQ(preview->body.rfind("<!doctype html>", 0), 0u);

  auto direct =
      cli.Get("/scl/fi/abc/one.pdf?rlkey=k&dl=1", {{"Host", "dl.dropboxusercontent.com"}});
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->status, 200);
  EXPECT_EQ(direct->body, "%PDF-1.4 one");
  EXPECT_EQ(direct->get_header_value("Access-Control-Allow-Origin"), "*");

  // A forwarding proxy names the host it was asked for.
  auto forwarded = cli.Get("/scl/fi/abc/one.pdf?rlkey=k&dl=1",
                           {{"X-Forwarded-Host", "dl.dropboxusercontent.com"}});
  ASSERT_TRUE(forwarded);
  EXPECT_EQ(forwarded->body, "%PDF-1.4 one");
  // Under the server's own host the path means nothing, so the sharing route does not shadow the
  // app's pages.
  auto elsewhere = cli.Get("/scl/fi/abc/one.pdf?rlkey=k&dl=1");
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->status, 404);

  // The rlkey parameter is required; without it the request is malformed, even for a document that
  // exists.
  auto keyless = cli.Get("/scl/fi/abc/one.pdf?dl=1", {{"Host", "dl.dropboxusercontent.com"}});
  ASSERT_TRUE(keyless);
  EXPECT_EQ(keyless->status, 400);
}

TEST_F(InfoServer, ChooserOffersTheLocalDocumentsAndServesItsScript) {
  auto cli = client();
  auto files = cli.Get("/chooser/files");
  ASSERT_TRUE(files);
  json list = json::parse(files->body);
  // One entry from the local documents and one from the search index, in that order; each link
  // leads to the route that serves its folder.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "one.pdf");
  // The length of "%PDF-1.4 one" in bytes.
  EXPECT_EQ(list[0]["bytes"], 12);
  EXPECT_NE(list[0]["link"].get<std::string>().find("/docs/cors/one.pdf"), std::string::npos);
  EXPECT_NE(list[1]["link"].get<std::string>().find("/search-docs/manual.pdf"), std::string::npos);
  auto script = cli.Get("/chooser/dropins.js");
  ASSERT_TRUE(script);
  EXPECT_NE(script->body.find("window.Dropbox"), std::string::npos);
}

TEST(InfoServicesStart, AnUnreadableIndexStopsTheProgram) {
  TempDir web, index;
  web.write("index.html", "x");
  index.write("index.json", "{broken");
  Options options;
  options.web_root = web.path();
  options.search_index = index.path();
  // Built directly, without running it: the constructor reads the index and leaves the failure in
  // error().
  ServicesApp app(options);
  EXPECT_NE(app.error().find("search index"), std::string::npos);
}

// `make run-web` names its folders relative to the repository; each one is
// made canonical, so a document of a relative index is found inside it.
TEST(InfoServicesStart, RelativeFoldersServeTheirDocuments) {
  TempDir base;
  base.write("web/index.html", "<!doctype html>");
  base.write("docs/one.pdf", "%PDF-1.4 one");
  base.write("index/docs/manual.pdf", "%PDF-1.4 manual");
  base.write("index/index.json",
             R"({"documents":[{"file":"manual.pdf","title":"M","pages":1,"size":15,)"
             R"("package":"m","text":"t"}]})");
  // The working directory belongs to the whole process. It is put back before the first assertion,
  // since a failing ASSERT returns at once and would leave later tests in a folder that is deleted
  // with `base`.
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(base.path());
  Options options;
  options.web_root = "web";
  options.test_docs = "./docs";
  // A roundabout spelling of the folder: a check that a document lies inside it has to compare
  // canonical paths, not the text given here.
  options.search_index = "index/../index";
  options.backend.data_dir = "data";
  // The start happens inside `base`, the requests after leaving it, so a folder still kept as a
  // relative path would no longer be found.
  auto running = std::make_unique<testing::RunningApp>(options);
  std::filesystem::current_path(before);
  ASSERT_EQ(running->app().error(), "");
  auto cli = running->client();
  for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
           {"/search-docs/manual.pdf", "%PDF-1.4 manual"},
           {"/docs/cors/one.pdf", "%PDF-1.4 one"},
           {"/", "<!doctype html>"}}) {
    auto res = cli.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->body, body) << path;
  }
  // The data folder was relative too, and its database must have been created under `base`.
  EXPECT_TRUE(std::filesystem::exists(base.path() / "data" / "backend.sqlite"));
}

}  // namespace
}  // namespace vantir::services

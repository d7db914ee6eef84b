// The backend stand-in's REST answers over real sockets: hostile bodies,
// wrongly typed fields and the server's own refusals all answer the SDK's
// error body with a status that names the fault.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "lib/backend/store.h"
#include "lib/encoding/json_text.h"
#include "lib/options.h"
#include "test_support.h"

namespace vantir::services {
namespace {

using nlohmann::json;
using testing::TempDir;

// post_chunk copies these headers before adding its own. Views are fetched without them, by the
// path of the link alone.
const httplib::Headers kProject = {{"X-Appwrite-Project", "vantirpdf-local"}};
const std::string kDocuments = "/v1/databases/vantirpdf/collections/shared-pdfs/documents";
const std::string kExecutions = "/v1/functions/share-lookup/executions";
const std::string kFiles = "/v1/storage/buckets/shared-files/files";

// Balanced brackets: nested(3) is "[[[]]]". The text is well-formed JSON, so when a reader refuses
// it the reason is its depth and not its syntax.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A complete document, in which the tests vary only the file id and the token. file_size stays 5
// even for the 35-byte uploads, whose records are expected to be accepted all the same. The tags
// need an explicit json::array(), because an empty {} would become null.
json record(const std::string& file_id, const std::string& token) {
  return {{"filename", "a.pdf"},  {"file_id", file_id},        {"original_filename", "a.pdf"},
          {"file_size", 5},       {"mime_type", "x/y"},        {"page_count", 1},
          {"share_token", token}, {"uploaded_at", "2026"},     {"uploaded_by", "me"},
          {"is_public", true},    {"description", ""},         {"tags", json::array()},
          {"view_only", false},   {"allow_downloading", true}, {"download_count", 0}};
}

// The SDK's error body: {message, code, type, version}, code = status.
void expect_sdk_error(const httplib::Result& res, int status, const std::string& what) {
  // A failed ASSERT leaves only this helper; the calling test goes on, so a caller that reads the
  // answer afterwards needs a check of its own.
  ASSERT_TRUE(res) << what;
  EXPECT_EQ(res->status, status) << what;
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << what;
  // With exceptions turned off, text that is not JSON becomes a discarded value, which fails the
  // is_object check below instead of throwing out of the test.
  json body = json::parse(res->body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << what << ": " << res->body;
  // A missing code reads as 0, which equals none of the statuses expected here.
  EXPECT_EQ(body.value("code", 0), status) << what;
  // contains has to come first: on a json that is not const, operator[] would insert a null member
  // under the missing key.
  EXPECT_TRUE(body.contains("message") && body["message"].is_string()) << what;
  EXPECT_TRUE(body.contains("type") && body["type"].is_string()) << what;
  EXPECT_TRUE(body.contains("version")) << what;
}

// 1,048,576 bytes. The deeply nested bodies, a little over 200,000 bytes each, stay well below it,
// so they get as far as the JSON reading and are not turned away for their size. The limit is
// still small enough to exceed cheaply with a real body.
constexpr size_t kMaxBody = 1 << 20;

// Each test gets a new fixture, and with it an empty data directory and a server of its own, so
// ids and tokens need to be unique only within one test.
class BackendApi : public testing::ServingTest {
 protected:
  BackendApi() {
    web.write("index.html", "<!doctype html>");
    Options options;
    options.backend.data_dir = data.path();
    options.max_body_bytes = kMaxBody;
    serve(options);
  }
  // Stores the bytes in a single request without a content-range and returns the id the server
  // chose in place of "unique()". It uses EXPECT because ASSERT cannot be used in a function that
  // returns a value; with no answer, or with an error body that has no $id, the result is an empty
  // string.
  std::string upload(const std::string& bytes) {
    auto cli = client();
    httplib::MultipartFormDataItems form = {{"fileId", "unique()", "", ""},
                                            {"file", bytes, "a.pdf", "application/pdf"}};
    auto res = cli.Post(kFiles, kProject, form);
    EXPECT_TRUE(res && res->status == 201) << (res ? res->body : "no answer");
    return res ? json::parse(res->body).value("$id", "") : "";
  }

  TempDir data;
};

// Sixty-four levels are the last depth accepted. The scan counts opening brackets and does not ask
// for valid JSON: the run of 100,000 open braces is refused although nothing closes them.
TEST(JsonText, DepthIsCountedOutsideStringsOnly) {
  EXPECT_TRUE(json_depth_within(nested(64)));
  EXPECT_FALSE(json_depth_within(nested(65)));
  EXPECT_FALSE(json_depth_within(std::string(100000, '{')));
  // Brackets inside strings, escaped quotes included, do not nest.
  EXPECT_TRUE(
      json_depth_within("[\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"]"));
  // The text begins ["\\" so the backslash pair is one escaped backslash and the next quote really
  // ends the string. The 80 brackets after it count, 81 levels with the outer one. A scan that
  // took this quote for an escaped one would still think itself inside the string and accept the
  // text.
  EXPECT_FALSE(json_depth_within("[\"\\\\\"" + nested(80) + "]"));
  // read_json reports a refusal as a discarded value, not as an exception.
  EXPECT_TRUE(read_json(nested(100000)).is_discarded());
  EXPECT_EQ(read_json(R"({"a":[1,{"b":"]]]"}]})")["a"][1]["b"], "]]]");
}

// 100,000 nested arrays once killed the whole process (stack overflow).
TEST_F(BackendApi, DeepNestingIsRefusedWhereverJsonIsRead) {
  const std::string deep = nested(100000);
  const std::string file_id = upload("%PDF-");
  // Built as text, so that the deep part lands in one field, tags, of an object that is otherwise
  // plain and names a file that exists.
  const std::string with_tags =
      R"j({"documentId":"unique()","data":{"file_id":")j" + file_id + R"(","tags":)" + deep + "}}";
  struct Case {
    std::string path;
    std::string body;
    bool sdk;  // answered in the SDK's shape
  };
  // The second case sends data as a string: json(deep).dump() only puts quotes around the
  // brackets, so the outer body is shallow and the depth is met when the text inside data is read
  // in turn. The other cases carry the depth directly in the request body.
  const std::vector<Case> cases = {
      {kDocuments, with_tags, true},
      {kDocuments, R"j({"documentId":"unique()","data":)j" + json(deep).dump() + "}", true},
      {kExecutions, R"({"async":false,"body":"x","headers":)" + deep + "}", true},
      {"/functions/pdf-to-docx", R"({"pdf_data":"JVBERi0=","x":)" + deep + "}", false},
      {"/api/search", R"({"query":"x","x":)" + deep + "}", false},
      {"/api/proxy-pdf", R"({"url":"http://example.com/","x":)" + deep + "}", false},
  };
  auto cli = client();
  for (const auto& c : cases) {
    auto res = cli.Post(c.path, kProject, c.body, "application/json");
    if (c.sdk) {
      expect_sdk_error(res, 400, c.path);
    } else {
      // These routes do not answer in the SDK's shape, so only the status is compared.
      ASSERT_TRUE(res) << c.path;
      EXPECT_EQ(res->status, 400) << c.path;
    }
  }
  // The lookup's own body text, nested deep inside a sound execution.
  auto lookup = cli.Post(kExecutions, kProject, json{{"body", deep}, {"async", false}}.dump(),
                         "application/json");
  ASSERT_TRUE(lookup);
  // Creating the execution succeeds, since its own JSON is shallow. The fault belongs to the
  // function run by it and is reported inside the answer, as responseStatusCode 400.
  EXPECT_EQ(lookup->status, 201);
  EXPECT_EQ(json::parse(lookup->body)["responseStatusCode"], 400);
  // A last plain request shows that the process outlived all the deep bodies.
  auto alive = cli.Get("/v1/ping");
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->body, "Pong\n");
}

TEST_F(BackendApi, EveryErrorIsInTheSdkShapeWithAStatusForTheFault) {
  const std::string file_id = upload("%PDF-");
  // A good record for a file that exists, so a case that wraps it is refused for the one field it
  // gets wrong and not for its data.
  json sound = record(file_id, "0123456789abcdef0123");
  struct Case {
    std::string what;
    std::string method;
    std::string path;
    std::string body;
    int status;
  };
  const std::vector<Case> cases = {
      {"documentId a number", "POST", kDocuments, json{{"documentId", 5}, {"data", sound}}.dump(),
       400},
      {"documentId a list", "POST", kDocuments, R"({"documentId":["a"],"data":{}})", 400},
      {"data a number", "POST", kDocuments, R"j({"documentId":"unique()","data":5})j", 400},
      {"data text that is no JSON", "POST", kDocuments, R"j({"documentId":"unique()","data":"{"})j",
       400},
      {"permissions a text", "POST", kDocuments,
       json{{"documentId", "unique()"}, {"data", sound}, {"permissions", "any"}}.dump(), 400},
      {"body no object", "POST", kDocuments, "[1,2]", 400},
      {"async a text", "POST", kExecutions, R"({"async":"no","body":"{}"})", 400},
      {"method a number", "POST", kExecutions, R"({"method":5,"body":"{}"})", 400},
      {"path a list", "POST", kExecutions, R"({"path":[1],"body":"{}"})", 400},
      {"body a number", "POST", kExecutions, R"({"body":7})", 400},
      {"headers a text", "POST", kExecutions, R"({"headers":"x","body":"{}"})", 400},
      {"async true", "POST", kExecutions, R"({"async":true,"body":"{}"})", 400},
      {"not JSON", "POST", kExecutions, "{", 400},
      {"unknown route", "GET", "/v1/teams", "", 404},
      {"listing files", "GET", kFiles, "", 401},
  };
  auto cli = client();
  for (const auto& c : cases) {
    // Any method other than "POST" is sent as a GET without a body.
    auto res = c.method == "POST" ? cli.Post(c.path, kProject, c.body, "application/json")
                                  : cli.Get(c.path, kProject);
    expect_sdk_error(res, c.status, c.what);
  }
  // The sound record is still accepted after all of that.
  auto created =
      cli.Post(kDocuments, kProject, json{{"documentId", "unique()"}, {"data", sound}}.dump(),
               "application/json");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 201) << created->body;
}

TEST_F(BackendApi, TheServersOwnRefusalsAreInTheSdkShape) {
  struct Case {
    std::string what;
    std::string request;
    int status;
  };
  // Written out by hand and sent raw, so the broken targets reach the server exactly as they stand
  // here. The first case really sends the 1,048,577 bytes it announces, one more than the limit.
  // Connection: close asks the server to end the connection after its answer, which marks where
  // the reply stops.
  const std::vector<Case> cases = {
      {"a body over the limit",
       "POST " + kDocuments +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Appwrite-Project: "
           "vantirpdf-local\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           std::to_string(kMaxBody + 1) + "\r\nConnection: close\r\n\r\n" +
           std::string(kMaxBody + 1, ' '),
       413},
      {"a malformed target", "GET /v1/%zz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
       400},
      {"a NUL in the target",
       "GET /v1/a%00b HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    const std::string reply = testing::raw_exchange(running->port(), c.request);
    EXPECT_EQ(testing::status_of(reply), c.status) << c.what << ": " << reply;
    const auto body_at = reply.find("\r\n\r\n");
    // Has to stop the test: with npos, body_at + 4 would wrap round to 3 and the parse below would
    // start inside the status line.
    ASSERT_NE(body_at, std::string::npos) << c.what;
    const std::string head = reply.substr(0, body_at);
    EXPECT_NE(head.find("Content-Type: application/json"), std::string::npos) << c.what << head;
    json body = json::parse(reply.substr(body_at + 4), nullptr, false);
    ASSERT_TRUE(body.is_object()) << c.what << ": " << reply;
    EXPECT_EQ(body.value("code", 0), c.status) << c.what;
    EXPECT_TRUE(body.contains("type") && body.contains("message") && body.contains("version"));
  }
}

TEST_F(BackendApi, TheFileViewSendsOneOfEachHeader) {
  const std::string bytes = "%PDF-1.4 the shared bytes";
  const std::string file_id = upload(bytes);
  auto cli = client();
  auto created = cli.Post(
      kDocuments, kProject,
      json{{"documentId", "unique()"}, {"data", record(file_id, "00112233445566778899")}}.dump(),
      "application/json");
  ASSERT_TRUE(created && created->status == 201);
  auto lookup = cli.Post(
      kExecutions, kProject,
      json{{"body", json{{"shareToken", "00112233445566778899"}}.dump()}, {"async", false}}.dump(),
      "application/json");
  ASSERT_TRUE(lookup);
  // Two layers of JSON: the execution's answer holds the function's answer as text in
  // responseBody, and that text has to be parsed again to reach vpdfUrl.
  const std::string url = json::parse(json::parse(lookup->body)["responseBody"].get<std::string>())
                              .value("vpdfUrl", "");
  ASSERT_NE(url.find("/v1/"), std::string::npos);
  // The client already knows host and port, so only the part of the link from "/v1/" on is
  // requested, its query included.
  auto view = cli.Get(url.substr(url.find("/v1/")));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->status, 200);
  EXPECT_EQ(view->body, bytes);
  // The count matters next to the value: get_header_value returns the first match only, so a
  // second Content-Type would go unnoticed.
  EXPECT_EQ(view->get_header_value_count("Content-Type"), 1u);
  EXPECT_EQ(view->get_header_value("Content-Type"), "application/pdf");
  EXPECT_EQ(view->get_header_value_count("Cache-Control"), 1u);
  EXPECT_EQ(view->get_header_value("Cache-Control"), "private, no-store");
  // The file has 25 bytes, so a range that starts at 900 has nothing to send.
  auto past = cli.Get(url.substr(url.find("/v1/")), {{"Range", "bytes=900-999"}});
  expect_sdk_error(past, 416, "a range past the end");
  // Found by the fuzzer: a refusal asked for in byte ranges came cut into
  // parts of its JSON. Errors are sent whole.
  const std::string refused = kFiles + "/" + file_id + "/view?project=vantirpdf-local&token=00";
  // Several ranges, one range and a suffix. expect_sdk_error parses the body as a whole object, so
  // a refusal cut to bytes 2-5 or to its last four would fail there.
  for (const std::string range : {"bytes=0-3, 5-", "bytes=2-5", "bytes=-4"}) {
    expect_sdk_error(cli.Get(refused, {{"Range", range}}), 401, "a refusal in ranges " + range);
  }
  // The same rule outside the API, where the error is plain text: the whole "Not Found\n" arrives
  // in spite of the ranges.
  auto missing = cli.Get("/no-such-file.js", {{"Range", "bytes=0-3, 5-"}});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "Not Found\n");
}

}  // namespace
}  // namespace vantir::services

namespace vantir::services {
namespace {

// Posts bytes [start, start + size) of `whole` as one chunk of upload `id`.
httplib::Result post_chunk(httplib::Client& cli, const std::string& id, const std::string& whole,
                           size_t start, size_t size, size_t total = 0,
                           const std::string& name = "a.pdf",
                           const std::string& type = "application/pdf") {
  // 0 stands for the true size. Another value goes only into the content-range and leaves the
  // bytes as they are, which lets a test announce a total that contradicts the upload.
  if (total == 0) total = whole.size();
  httplib::Headers headers = kProject;
  headers.emplace("x-appwrite-id", id);
  // The end of a content-range is inclusive: start 10 and size 10 of 35 bytes give "bytes
  // 10-19/35". The size must be at least 1, or the end would fall before the start.
  headers.emplace("content-range", "bytes " + std::to_string(start) + "-" +
                                       std::to_string(start + size - 1) + "/" +
                                       std::to_string(total));
  httplib::MultipartFormDataItems form = {{"fileId", id, "", ""},
                                          {"file", whole.substr(start, size), name, type}};
  return cli.Post(kFiles, headers, form);
}

// Since 131 is odd, bytes less than 128 places apart differ: the first values are 0, 131 and 6. A
// chunk of kWhole stored in the wrong place therefore shows up when the result is compared. The
// shifted term keeps the pattern from repeating after 256 bytes.
std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + (i >> 7)) & 255);
  return bytes;
}

// Chunks of 10 bytes; the fourth and last holds 5.
constexpr size_t kChunk = 10;
const std::string kWhole = pattern(35);

TEST_F(BackendApi, ChunksAreTakenInAnyOrder) {
  // Chunk numbers count from 1. The order that starts with 4 is the hard one: the first thing the
  // server sees is the short chunk, 5 bytes at offset 30, which does not tell how large the others
  // are.
  const std::vector<std::vector<int>> orders = {
      {1, 2, 3, 4}, {1, 4, 3, 2}, {4, 3, 2, 1}, {2, 4, 1, 3}, {3, 1, 4, 2}};
  auto cli = client();
  int n = 0;
  for (const auto& order : orders) {
    const std::string id = "order" + std::to_string(n++);
    int uploaded = 0;
    for (int chunk : order) {
      // Chunk 4 starts at 30, and the min cuts its size to the 5 bytes that are left.
      const size_t start = (chunk - 1) * kChunk;
      auto res = post_chunk(cli, id, kWhole, start, std::min(kChunk, kWhole.size() - start));
      ASSERT_TRUE(res);
      ASSERT_EQ(res->status, 201) << id << " chunk " << chunk << ": " << res->body;
      json file = json::parse(res->body);
      ++uploaded;
      EXPECT_EQ(file["chunksUploaded"], uploaded) << id;
      // Done only when every chunk is in: the SDK stops at chunksUploaded >= chunksTotal.
      if (uploaded < 4) {
        // Before the last chunk only "less than" is asked of chunksTotal, because its exact value
        // may not be known yet; it has to be 4 once all are in.
        EXPECT_LT(file["chunksUploaded"].get<int>(), file["chunksTotal"].get<int>()) << id;
      } else {
        EXPECT_EQ(file["chunksTotal"], 4) << id;
      }
      // A repeated chunk is taken as done and changes nothing.
      if (uploaded == 2) {
        auto again = post_chunk(cli, id, kWhole, start, std::min(kChunk, kWhole.size() - start));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->status, 201);
        EXPECT_EQ(json::parse(again->body)["chunksUploaded"], 2);
      }
    }
    // n has already moved on, so the first order ends in 11. Adding 10 keeps the number at two
    // digits and the tokens at one length.
    const std::string token = "aaaaaaaaaaaaaaaaaa" + std::to_string(10 + n);
    auto created = cli.Post(kDocuments, kProject,
                            json{{"documentId", "unique()"}, {"data", record(id, token)}}.dump(),
                            "application/json");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 201) << created->body;
    auto lookup =
        cli.Post(kExecutions, kProject, json{{"body", json{{"shareToken", token}}.dump()}}.dump(),
                 "application/json");
    ASSERT_TRUE(lookup);
    const std::string url =
        json::parse(json::parse(lookup->body)["responseBody"].get<std::string>())["vpdfUrl"];
    auto view = cli.Get(url.substr(url.find("/v1/")));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->body, kWhole) << id;
  }
}

TEST_F(BackendApi, ChunksThatDoNotFitTheUploadAreRefused) {
  auto cli = client();
  // This chunk settles the upload: 35 bytes in all, on a grid of 10. The cases below are measured
  // against it.
  ASSERT_EQ(post_chunk(cli, "fit", kWhole, 10, 10)->status, 201);
  struct Case {
    std::string what;
    size_t start, size, total;
  };
  // Bytes 5-14 cut into the stored 10-19. 20-24 is short without being the end of the file. 25-34
  // does reach the end but does not start on a multiple of 10. 20-34 also reaches the end, with 15
  // bytes where a chunk has 10.
  for (const auto& c : std::vector<Case>{
           {"another total", 0, 10, 36},
           {"overlapping a chunk", 5, 10, 0},
           {"another chunk size", 20, 5, 0},
           {"off the chunk grid", 25, 10, 0},
           {"a last chunk larger than a chunk", 20, 15, 0},
       }) {
    auto res = post_chunk(cli, "fit", kWhole, c.start, c.size, c.total);
    expect_sdk_error(res, 416, c.what);
  }
  // The refused chunks left nothing behind: the three still missing fit in and complete the file.
  // start is a size_t so that 35 - start has the same type as kChunk, which std::min requires.
  for (size_t start : {0, 20, 30}) {
    ASSERT_EQ(post_chunk(cli, "fit", kWhole, start, std::min(kChunk, 35 - start))->status, 201);
  }
  // These are the bytes already stored at 0. In an open upload they would pass as a retry, but a
  // finished file takes no more chunks.
  expect_sdk_error(post_chunk(cli, "fit", kWhole, 0, 10), 409, "a finished file");
}

// Shares file `id` under `token` and answers the path of its view.
std::string shared_view_path(httplib::Client& cli, const std::string& id,
                             const std::string& token) {
  auto created = cli.Post(kDocuments, kProject,
                          json{{"documentId", "unique()"}, {"data", record(id, token)}}.dump(),
                          "application/json");
  EXPECT_TRUE(created && created->status == 201) << (created ? created->body : "no answer");
  auto lookup =
      cli.Post(kExecutions, kProject, json{{"body", json{{"shareToken", token}}.dump()}}.dump(),
               "application/json");
  if (!lookup) return {};
  const std::string url = json::parse(json::parse(lookup->body)["responseBody"].get<std::string>())
                              .value("vpdfUrl", "");
  // Without "/v1/" in the link, find gives npos, and min turns that into the string's length, so
  // the result is an empty path. substr(npos) would throw.
  return url.substr(std::min(url.find("/v1/"), url.size()));
}

// Later chunks carry nothing secret of the client that began the upload,
// only its id: a stranger who knows the id may not change what is stored,
// and what it sends never passes for the starter's own bytes.
TEST_F(BackendApi, AStrangersChunksCannotChangeAnUpload) {
  auto cli = client();
  ASSERT_EQ(post_chunk(cli, "held", kWhole, 0, 10)->status, 201);
  // Bytes 35 to 69 of the pattern: as long as kWhole but different from it at each position, so no
  // chunk cut from it can pass for a retry.
  const std::string other = pattern(70).substr(35);
  struct Case {
    std::string what;
    size_t start, total;
    std::string name, type;
    int status;
  };
  // The two statuses separate the faults: 416 when the range or total does not fit the upload, 409
  // when the chunk fits but its name, type or bytes disagree with what is held.
  for (const auto& c : std::vector<Case>{
           {"another name", 10, 0, "b.pdf", "application/pdf", 409},
           {"another type", 10, 0, "a.pdf", "text/html", 409},
           {"another total", 10, 36, "a.pdf", "application/pdf", 416},
           {"other bytes for a chunk already in", 0, 0, "a.pdf", "application/pdf", 409},
       }) {
    expect_sdk_error(post_chunk(cli, "held", other, c.start, 10, c.total, c.name, c.type), c.status,
                     c.what);
  }
  // A stranger who guessed everything but the bytes: its chunk comes first,
  // and the starter's own is refused rather than taken as done.
  ASSERT_EQ(post_chunk(cli, "held", other, 10, 10)->status, 201);
  expect_sdk_error(post_chunk(cli, "held", kWhole, 10, 10), 409, "the starter's chunk after it");
  // The same bytes again are a retry, taken as done.
  auto retried = post_chunk(cli, "held", kWhole, 0, 10);
  ASSERT_TRUE(retried);
  EXPECT_EQ(retried->status, 201);

  // An upload the stranger only tried to disturb finishes with its own bytes.
  ASSERT_EQ(post_chunk(cli, "kept", kWhole, 0, 10)->status, 201);
  expect_sdk_error(post_chunk(cli, "kept", other, 10, 10, 0, "evil.html", "text/html"), 409,
                   "a stranger's chunk");
  expect_sdk_error(post_chunk(cli, "kept", other, 0, 10), 409, "a stranger's first chunk");
  // Offset 10 is still free because the stranger's chunk for it was refused; had it been kept, the
  // first round would answer 409.
  for (size_t start : {10, 20, 30}) {
    ASSERT_EQ(post_chunk(cli, "kept", kWhole, start, std::min(kChunk, 35 - start))->status, 201);
  }
  auto view = cli.Get(shared_view_path(cli, "kept", "cccccccccccccccccccc"));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->body, kWhole);
}

TEST_F(BackendApi, MissingChunksAreNamedWhenTheUploadIsUsed) {
  auto cli = client();
  // Offsets 0 and 20 are chunks 1 and 3 of four, so the message has to name 2 and 4, counted from
  // 1.
  ASSERT_EQ(post_chunk(cli, "gaps", kWhole, 0, 10)->status, 201);
  ASSERT_EQ(post_chunk(cli, "gaps", kWhole, 20, 10)->status, 201);
  auto res = cli.Post(
      kDocuments, kProject,
      json{{"documentId", "unique()"}, {"data", record("gaps", "bbbbbbbbbbbbbbbbbbbb")}}.dump(),
      "application/json");
  expect_sdk_error(res, 400, "an unfinished upload");
  EXPECT_NE(json::parse(res->body)["message"].get<std::string>().find("missing chunks 2, 4"),
            std::string::npos)
      << res->body;
}

// A name or type that is not UTF-8 once got a 500 after the file was
// stored: the request is refused whole and the id stays free.
TEST_F(BackendApi, NamesAndTypesThatAreNotUtf8AreRefusedBeforeStoring) {
  auto cli = client();
  struct Case {
    const char* what;
    std::string name, type;
  };
  // ff and fe occur nowhere in UTF-8, c3 announces a second byte that does not come, c0 af is a
  // two-byte form of "/", and ed a0 80 encodes U+D800. The control character is valid UTF-8 and is
  // refused all the same. A \x escape swallows all hex digits after it, so a letter from a to f
  // straight behind one would change the byte.
  const Case cases[] = {
      {"a name with a stray byte", "a\xff.pdf", "application/pdf"},
      {"a name cut inside a character", "a\xc3", "application/pdf"},
      {"an overlong form", "\xc0\xaf.pdf", "application/pdf"},
      {"a surrogate", "\xed\xa0\x80.pdf", "application/pdf"},
      {"a type with a stray byte", "a.pdf", "application/\xfe"},
      {"a name with a control character", "a\x01.pdf", "application/pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    httplib::MultipartFormDataItems form = {{"fileId", "utf", "", ""},
                                            {"file", "%PDF-1.4 x", c.name, c.type}};
    expect_sdk_error(cli.Post(kFiles, kProject, form), 400, c.what);
  }
  // Uses the id of the refused requests again: 201 shows that none of them had claimed it.
  httplib::MultipartFormDataItems fine = {{"fileId", "utf", "", ""},
                                          {"file", "%PDF-1.4 x", "é 文.pdf", "application/pdf"}};
  auto res = cli.Post(kFiles, kProject, fine);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 201) << res->body;
  EXPECT_EQ(json::parse(res->body).value("name", ""), "é 文.pdf");
}

// An uploaded file is served on the app's origin: only a PDF is shown, and
// no view may run script there.
TEST_F(BackendApi, FileViewsNeverRunOnTheAppsOrigin) {
  auto cli = client();
  struct Case {
    const char* id;
    std::string name, type, bytes;
    bool shown;
  };
  // The last case claims to be a PDF, in odd case and with a parameter, but holds HTML. It is
  // shown on the strength of its declared type, and the headers checked below have to keep a
  // browser from running it.
  const Case cases[] = {
      {"html", "page.html", "text/html", "<script>parent.x=1</script>", false},
      {"svg", "a.svg", "image/svg+xml", "<svg xmlns='http://www.w3.org/2000/svg'/>", false},
      {"js", "a.js", "text/javascript", "alert(1)", false},
      {"pdfbutnot", "a.pdf", "application/PDF; x=1", "<html><script>1</script>", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    httplib::MultipartFormDataItems form = {{"fileId", c.id, "", ""},
                                            {"file", c.bytes, c.name, c.type}};
    auto up = cli.Post(kFiles, kProject, form);
    ASSERT_TRUE(up && up->status == 201);
    const std::string token = "cccccccccccccccccc" + std::to_string(10 + n++);
    auto view = cli.Get(shared_view_path(cli, c.id, token));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->status, 200);
    EXPECT_EQ(view->body, c.bytes);
    // A bare sandbox allows no scripts and gives the response an opaque origin, so even a body
    // rendered as a page would not act as part of the app.
    EXPECT_EQ(view->get_header_value("Content-Security-Policy"), "sandbox");
    EXPECT_EQ(view->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(view->get_header_value_count("X-Content-Type-Options"), 1u);
    if (c.shown) {
      EXPECT_EQ(view->get_header_value("Content-Type"), "application/pdf");
      EXPECT_FALSE(view->has_header("Content-Disposition"));
    } else {
      EXPECT_EQ(view->get_header_value("Content-Type"), "application/octet-stream");
      // rfind with position 0 can match only at the start, so this asks whether the value begins
      // with "attachment;" whatever file name follows.
      EXPECT_EQ(view->get_header_value("Content-Disposition").rfind("attachment;", 0), 0u)
          << view->get_header_value("Content-Disposition");
    }
  }
}

// The SDK sends every chunk of a large file as a slice without a type.
TEST_F(BackendApi, AChunkedUploadIsTypedByItsName) {
  auto cli = client();
  for (size_t start : {0, 10, 20, 30}) {
    httplib::Headers headers = kProject;
    headers.emplace("x-appwrite-id", "typed");
    const size_t size = std::min(kChunk, kWhole.size() - start);
    headers.emplace("content-range", "bytes " + std::to_string(start) + "-" +
                                         std::to_string(start + size - 1) + "/35");
    httplib::MultipartFormDataItems form = {
        {"fileId", "typed", "", ""},
        {"file", kWhole.substr(start, size), "big.pdf", "application/octet-stream"}};
    auto res = cli.Post(kFiles, headers, form);
    ASSERT_TRUE(res && res->status == 201);
    // Checked after each chunk: the generic type sent along gives way to the one from ".pdf" with
    // the first chunk already.
    EXPECT_EQ(json::parse(res->body).value("mimeType", ""), "application/pdf");
  }
  auto view = cli.Get(shared_view_path(cli, "typed", "dddddddddddddddddddd"));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->get_header_value("Content-Type"), "application/pdf");
  EXPECT_EQ(view->body, kWhole);
}

TEST(BackendStaleUploads, PartsOfUploadsThatNeverFinishAreRemoved) {
  TempDir web, data;
  web.write("index.html", "x");
  Options options;
  options.web_root = web.path();
  options.backend.data_dir = data.path();
  options.backend.stale_upload_after = std::chrono::milliseconds(400);
  testing::RunningApp running(options);
  auto cli = running.client();
  ASSERT_EQ(post_chunk(cli, "left", kWhole, 0, 10)->status, 201);
  ASSERT_EQ(post_chunk(cli, "left", kWhole, 20, 10)->status, 201);
  EXPECT_TRUE(std::filesystem::exists(data.path() / "parts" / "left"));
  // A finished upload stays.
  ASSERT_EQ(post_chunk(cli, "done", kWhole.substr(0, 10), 0, 10)->status, 201);
  // Idle for more than the limit in whole seconds: at most 2 s, then a sweep.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls so that the test ends as soon as the directory is gone; the deadline only bounds a
  // failing run.
  while (std::filesystem::exists(data.path() / "parts" / "left") &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(std::filesystem::exists(data.path() / "parts" / "left"));
  EXPECT_TRUE(std::filesystem::exists(data.path() / "files" / "done"));
  // The id is free again: a new upload under it starts from nothing.
  auto again = post_chunk(cli, "left", kWhole, 0, 10);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 201);
  // With the old parts still on record, chunk 0 would count as a repeat and the answer would be 2,
  // for offsets 0 and 20.
  EXPECT_EQ(json::parse(again->body)["chunksUploaded"], 1);
}

TEST(BackendStaleUploads, TheIdleLimitIsAWholeNumberOfSeconds) {
  auto parsed = parse_options({"--web-root", "/tmp", "--port", "0", "--upload-idle-seconds", "90"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.backend.stale_upload_after, std::chrono::seconds(90));
  // The other options are the ones that parsed without error above, so an error here comes from
  // the idle limit.
  for (const char* bad : {"0", "-1", "x", "1.5", ""}) {
    EXPECT_NE(
        parse_options({"--web-root", "/tmp", "--port", "0", "--upload-idle-seconds", bad}).error,
        "")
        << bad;
  }
}

// An id a stranger took first (another total, so the starter's chunks are
// refused) is free again once no chunk came for the idle limit: the next
// chunk begins the upload anew, without waiting for a sweep.
TEST(BackendStaleUploads, AChunkUnderAnIdThatWentQuietBeginsItAnew) {
  TempDir data;
  std::string error;
  auto store = backend::ShareStore::open(data.path(), error);
  ASSERT_TRUE(store) << error;
  store->set_upload_idle_limit(std::chrono::seconds(1));
  backend::StoredFile out;
  const std::string other = pattern(70).substr(35);
  // Cuts the chunk at start, at most 10 bytes and no more than total leaves. out is shared by the
  // calls and describes the upload after the latest successful one.
  auto put = [&](const std::string& bytes, size_t start, size_t total) {
    return store->put_chunk("b", "taken", "a.pdf", "application/pdf", static_cast<int64_t>(start),
                            static_cast<int64_t>(total),
                            std::string_view(bytes).substr(start, std::min(kChunk, total - start)),
                            out);
  };
  ASSERT_EQ(put(other, 0, 36), backend::StoreError::kNone);
  ASSERT_EQ(put(kWhole, 0, 35), backend::StoreError::kBadRange);
  // More than a second without a chunk (whole seconds: at most 2 s).
  auto begun = backend::StoreError::kBadRange;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The refused tries come every 200 ms, well inside the one-second limit. The loop can succeed
  // only if a refused chunk does not count as activity; otherwise these tries would keep the id
  // taken.
  while (begun != backend::StoreError::kNone && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    begun = put(kWhole, 0, 35);
  }
  ASSERT_EQ(begun, backend::StoreError::kNone);
  // One chunk, not two: the bytes stored under the other total are gone, and the comparison with
  // kWhole at the end confirms it.
  EXPECT_EQ(out.chunks_uploaded, 1);
  for (size_t start : {10, 20, 30}) ASSERT_EQ(put(kWhole, start, 35), backend::StoreError::kNone);
  EXPECT_TRUE(out.complete());
  std::ifstream in(store->file_path("taken"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kWhole);
}

}  // namespace
}  // namespace vantir::services

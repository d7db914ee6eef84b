/*
 * Serves a folder of test documents from an in-process server and checks its two routes over HTTP:
 * both give the same files, but only the cors one lets other origins read them. The fixture fills
 * the folders and options, and each test then starts its own RunningApp from those options, so a
 * test that changes them must do so first.
 */
#include "lib/site/test_docs.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "test_support.h"

namespace vantir::services {
namespace {

using testing::raw_get;
using testing::RunningApp;
using testing::status_of;
using testing::TempDir;

class TestDocsTest : public ::testing::Test {
 protected:
  // Runs anew for each test, so a changed option does not carry over. The link leak.pdf has a name
  // inside docs but its content outside.
  TestDocsTest() {
    web.write("index.html", "app");
    docs.write("a.pdf", "%PDF-1.7 doc");
    docs.write("sub/page.html", "<html>not a pdf</html>");
    outside.write("secret.pdf", "%PDF SECRET");
    std::filesystem::create_symlink(outside.path() / "secret.pdf", docs.path() / "leak.pdf");
    options.web_root = web.path();
    options.test_docs = docs.path();
  }

  // The folders outlive the server, because RunningApp is a local of the test body and stops
  // before the fixture is destroyed.
  TempDir web;
  TempDir docs;
  TempDir outside;
  Options options;
};

TEST_F(TestDocsTest, CorsPathAllowsAnyOriginAndNoCorsPathDoesNot) {
  RunningApp app(options);
  auto cli = app.client();
  auto cors = cli.Get("/docs/cors/a.pdf");
  auto nocors = cli.Get("/docs/nocors/a.pdf");
  // A result holds no response when the request itself failed, so this must pass before either is
  // dereferenced.
  ASSERT_TRUE(cors && nocors);
  for (const auto* res : {&*cors, &*nocors}) {
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "%PDF-1.7 doc");
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/pdf");
  }
  EXPECT_EQ(cors->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_FALSE(nocors->has_header("Access-Control-Allow-Origin"));

  auto html = cli.Get("/docs/cors/sub/page.html");
  ASSERT_TRUE(html);
  EXPECT_EQ(html->get_header_value("Content-Type"), "text/html; charset=utf-8");
  auto missing = cli.Get("/docs/cors/none.pdf");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  // The header is needed on errors too: without it a browser hides the 404 from the calling
  // script.
  EXPECT_EQ(missing->get_header_value("Access-Control-Allow-Origin"), "*");
}

TEST_F(TestDocsTest, PreflightOnlyOnTheCorsPath) {
  RunningApp app(options);
  auto cli = app.client();
  httplib::Headers asks{{"Origin", "http://elsewhere.test"},
                        {"Access-Control-Request-Method", "GET"},
                        {"Access-Control-Request-Headers", "range"}};
  auto cors = cli.Options("/docs/cors/a.pdf", asks);
  auto nocors = cli.Options("/docs/nocors/a.pdf", asks);
  ASSERT_TRUE(cors && nocors);
  EXPECT_EQ(cors->status, 204);
  EXPECT_EQ(cors->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(cors->get_header_value("Access-Control-Allow-Headers"), "range");
  // Searches for GET, since the header may list other methods too.
  EXPECT_NE(cors->get_header_value("Access-Control-Allow-Methods").find("GET"), std::string::npos);
  EXPECT_EQ(nocors->status, 204);
  EXPECT_FALSE(nocors->has_header("Access-Control-Allow-Origin"));
}

// Uses raw_get so that the encoded dots and slashes reach the server unchanged. An encoded ".."
// segment is refused with 403, while encoded slashes and folders give 404.
TEST_F(TestDocsTest, StaysInsideItsFolder) {
  RunningApp app(options);
  const std::vector<std::pair<std::string, int>> cases = {
      {"/docs/cors/leak.pdf", 403},
      {"/docs/nocors/%2e%2e/index.html", 403},
      {"/docs/cors/..%2F..%2Fsecret.pdf", 404},
      {"/docs/cors/sub", 404},
      {"/docs/cors/", 404},
  };
  for (const auto& [target, status] : cases) {
    SCOPED_TRACE(target);
    // If no connection is made the reply is empty and status_of returns -1, so the row fails on
    // its status.
    std::string reply = raw_get(app.port(), target);
    EXPECT_EQ(status_of(reply), status);
    EXPECT_EQ(reply.find("SECRET"), std::string::npos);
  }
}

TEST_F(TestDocsTest, AbsentWithoutTheOption) {
  options.test_docs.clear();
  RunningApp app(options);
  EXPECT_EQ(status_of(raw_get(app.port(), "/docs/cors/a.pdf")), 404);
}

}  // namespace
}  // namespace vantir::services

// The Word conversion and consent-region stand-ins over real sockets.
#include "lib/conversion/page_functions.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>
#include <utility>

#include "lib/conversion/docx_join.h"
#include "lib/conversion/zip_archive.h"
#include "lib/encoding/base64.h"
#include "lib/options.h"
#include "test_support.h"
#include "word_fixtures.h"

namespace vantir::services {
namespace {

using testing::RunningApp;
using testing::TempDir;

// A one-page PDF with a text line, built by hand so the test needs no tool.
std::string tiny_pdf(const std::string& text) {
  std::string stream = "BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  return pdf_of_objects(objects);
}

// The output of `command`, and its exit status.
std::pair<std::string, int> run_command(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  if (!pipe) return {out, -1};
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  return {out, pclose(pipe)};
}

TEST(Base64, DecodesWhatWasEncodedAndRefusesMalformedText) {
  for (std::string sample : {std::string(), std::string("a"), std::string("ab"), std::string("abc"),
                             std::string("\x00\xff\x10 binary", 10)}) {
    EXPECT_EQ(decode_base64(encode_base64(sample)), sample) << encode_base64(sample);
  }
  // RFC 4648's own examples.
  for (auto [plain, coded] :
       std::vector<std::pair<std::string, std::string>>{{"", ""},
                                                        {"f", "Zg=="},
                                                        {"fo", "Zm8="},
                                                        {"foo", "Zm9v"},
                                                        {"foob", "Zm9vYg=="},
                                                        {"fooba", "Zm9vYmE="},
                                                        {"foobar", "Zm9vYmFy"}}) {
    EXPECT_EQ(encode_base64(plain), coded);
    EXPECT_EQ(decode_base64(coded), plain) << coded;
  }
  for (std::string bad :
       {"abc", "ab=c", "a===", "ab\ncd", "ab-_", "=abc", " Zm9v", "Zm9v\n", "Zm=v", "Zg==Zm9v"}) {
    EXPECT_FALSE(decode_base64(bad)) << bad;
  }
}

TEST(PageFunctionOptions, ParsesItsOwnArgumentsOnly) {
  auto parsed = parse_options({"--web-root", "/tmp", "--port", "0", "--consent-region", "eu",
                               "--docx-timeout", "7", "--test-fault", "docx-reply=plain text"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.consent_region.answer, "eu");
  EXPECT_EQ(parsed.options.word_conversion.timeout, std::chrono::seconds(7));
  EXPECT_EQ(parsed.options.word_conversion.forced_reply, "plain text");
  EXPECT_NE(parse_options({"--web-root", "/tmp", "--port", "0", "--consent-region", "mars"}).error,
            "");
  EXPECT_NE(parse_options({"--web-root", "/tmp", "--port", "0", "--docx-timeout", "0"}).error, "");

  parsed = parse_options({"--web-root", "/tmp", "--port", "0", "--docx-pages-per-piece", "4",
                          "--docx-parallel", "3", "--docx-batch", "9"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.word_conversion.pages_per_piece, 4);
  EXPECT_EQ(parsed.options.word_conversion.parallel, 3);
  EXPECT_EQ(parsed.options.word_conversion.batch, 9);
  for (const char* bad : {"0", "-2", "x", "3x", ""}) {
    EXPECT_NE(parse_options({"--web-root", "/tmp", "--port", "0", "--docx-parallel", bad}).error,
              "")
        << bad;
  }
}

class PageFunctionsTest : public ::testing::Test {
 protected:
  std::unique_ptr<RunningApp> start(std::function<void(Options&)> adjust) {
    Options options;
    options.web_root = web.path();
    adjust(options);
    return std::make_unique<RunningApp>(options);
  }
  static httplib::Result post(RunningApp& app, const std::string& path, const std::string& body) {
    auto cli = app.client();
    cli.set_read_timeout(std::chrono::seconds(150));
    return cli.Post(path, body, "application/json");
  }
  TempDir web;
};

TEST_F(PageFunctionsTest, ConsentRegionAnswersAsConfigured) {
  for (auto [answer, status, show] :
       {std::tuple{"eu", 200, true}, std::tuple{"outside", 200, false},
        std::tuple{"fail", 503, false}}) {
    auto app = start([&](Options& o) { o.consent_region.answer = answer; });
    auto res = post(*app, "/api/check-eu", "");
    ASSERT_TRUE(res) << answer;
    EXPECT_EQ(res->status, status) << answer;
    if (status == 200) {
      EXPECT_EQ(nlohmann::json::parse(res->body)["showCookieBanner"], show) << answer;
    }
  }
}

TEST_F(PageFunctionsTest, RefusesBodiesThatAreNotABase64Pdf) {
  auto app = start([](Options&) {});
  for (std::string body :
       {std::string("not json"), std::string("{}"), std::string(R"({"pdf_data": 12})"),
        std::string(R"({"pdf_data": "%%%"})"),
        nlohmann::json{{"pdf_data", encode_base64("hello")}}.dump()}) {
    auto res = post(*app, "/functions/pdf-to-docx/", body);
    ASSERT_TRUE(res) << body;
    EXPECT_EQ(res->status, 400) << body;
  }
}

TEST_F(PageFunctionsTest, ForcedReplyIsSentAsItStands) {
  auto app = start([](Options& o) { o.word_conversion.forced_reply = "this is no docx"; });
  auto res = post(*app, "/functions/pdf-to-docx",
                  nlohmann::json{{"pdf_data", encode_base64(tiny_pdf("x"))}}.dump());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "this is no docx");
}

TEST_F(PageFunctionsTest, MissingOrHangingConverterIsAnErrorNotADocument) {
  TempDir tools;
  auto hang = tools.write("hang.sh", "#!/bin/sh\nsleep 30\n");
  std::filesystem::permissions(hang, std::filesystem::perms::owner_all);
  const std::string pdf = nlohmann::json{{"pdf_data", encode_base64(tiny_pdf("x"))}}.dump();

  auto missing = start([&](Options& o) { o.word_conversion.office = "/nonexistent/soffice"; });
  auto res = post(*missing, "/functions/pdf-to-docx", pdf);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);

  auto hanging = start([&](Options& o) {
    o.word_conversion.office = hang.string();
    o.word_conversion.timeout = std::chrono::seconds(1);
  });
  auto started = std::chrono::steady_clock::now();
  res = post(*hanging, "/functions/pdf-to-docx", pdf);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 504);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(PageFunctionsTest, ConvertsARealPdfToADocxWithLibreOffice) {
  auto app = start([](Options&) {});
  auto res =
      post(*app, "/functions/pdf-to-docx",
           nlohmann::json{{"pdf_data", encode_base64(tiny_pdf("Quarterly figures"))}}.dump());
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->get_header_value("Content-Type"),
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  ASSERT_GT(res->body.size(), 4u);
  EXPECT_EQ(res->body.substr(0, 4), std::string("PK\x03\x04", 4));
  // The text sits in word/document.xml, a DEFLATE entry: unzip to look.
  TempDir out;
  auto docx = out.write("result.docx", res->body);
  std::string cmd = "unzip -p '" + docx.string() + "' word/document.xml";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string xml;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) xml.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_NE(xml.find("Quarterly"), std::string::npos);
}

// A long document is cut into pieces converted side by side; the pieces come
// back as one Word document with every page's text in page order, a section
// a piece and no drawing id twice.
TEST_F(PageFunctionsTest, ALongDocumentIsConvertedInPiecesAndJoinedInOrder) {
  std::vector<std::string> texts;
  for (int i = 1; i <= 7; ++i) texts.push_back("Marker" + std::to_string(i) + " on its page");
  auto app = start([](Options& o) {
    o.word_conversion.pages_per_piece = 3;
    o.word_conversion.parallel = 3;
  });
  auto res = post(*app, "/functions/pdf-to-docx",
                  nlohmann::json{{"pdf_data", encode_base64(pages_pdf(texts))}}.dump());
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  TempDir out;
  auto docx = out.write("joined.docx", res->body);
  EXPECT_EQ(run_command("unzip -tq '" + docx.string() + "' >/dev/null").second, 0);
  const auto [xml, status] = run_command("unzip -p '" + docx.string() + "' word/document.xml");
  ASSERT_EQ(status, 0);
  size_t at = 0;
  for (int i = 1; i <= 7; ++i) {
    const size_t found = xml.find("Marker" + std::to_string(i), at);
    ASSERT_NE(found, std::string::npos) << "page " << i << " missing or out of order";
    at = found;
  }
  // Each piece is a section of its own, which starts a new page.
  size_t sections = 0;
  for (size_t p = xml.find("<w:sectPr"); p != std::string::npos; p = xml.find("<w:sectPr", p + 1))
    ++sections;
  EXPECT_EQ(sections, 3u);
  std::set<std::string> ids;
  const std::string key = "<wp:docPr id=\"";
  size_t count = 0;
  for (size_t p = xml.find(key); p != std::string::npos; p = xml.find(key, p + 1)) {
    ++count;
    ids.insert(xml.substr(p + key.size(), xml.find('"', p + key.size()) - p - key.size()));
  }
  EXPECT_GE(count, 7u);
  EXPECT_EQ(ids.size(), count);
}

// LibreOffice's import lays all the pages of a PDF on one Word page, text
// boxes over text boxes; by default each page is converted alone, so the
// joined document has a page for every page of the PDF, in order.
TEST_F(PageFunctionsTest, EveryPdfPageBecomesAWordPageOfItsOwn) {
  std::vector<std::string> texts;
  for (int i = 1; i <= 5; ++i) texts.push_back("Marker" + std::to_string(i) + " alone");
  auto app = start([](Options&) {});
  auto res = post(*app, "/functions/pdf-to-docx",
                  nlohmann::json{{"pdf_data", encode_base64(pages_pdf(texts))}}.dump());
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  TempDir out;
  auto docx = out.write("pages.docx", res->body);
  const auto [xml, status] = run_command("unzip -p '" + docx.string() + "' word/document.xml");
  ASSERT_EQ(status, 0);
  // Page i's text lies after the (i-1)th section's end and before the ith.
  std::vector<size_t> breaks;
  const std::string page_end = "<w:sectPr";
  for (size_t p = xml.find(page_end); p != std::string::npos; p = xml.find(page_end, p + 1))
    breaks.push_back(p);
  ASSERT_EQ(breaks.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    const size_t at = xml.find("Marker" + std::to_string(i + 1));
    ASSERT_NE(at, std::string::npos);
    if (i > 0) EXPECT_GT(at, breaks[i - 1]);
    if (i < breaks.size()) EXPECT_LT(at, breaks[i]);
  }
}

// Joining a long document's 600 one-page parts: drawing ids stay unique and
// within the 32 bits Word reads them in, and every picture keeps its own
// file.
TEST(JoinDocx, ManyPartsKeepIdsUniqueAndSmall) {
  TempDir dir;
  std::vector<DocxPiece> pieces;
  for (int i = 0; i < 600; ++i) {
    pieces.push_back({dir.path() / (std::to_string(i) + ".docx"), {}});
    write_piece(pieces.back().docx, "Text" + std::to_string(i));
  }
  const auto joined = dir.path() / "joined.docx";
  ASSERT_TRUE(join_docx(pieces, joined, dir.path()));
  ZipReader zip(joined);
  const std::string xml = zip.read("word/document.xml").value_or("");
  std::set<unsigned long long> ids;
  const std::string key = "<wp:docPr id=\"";
  for (size_t p = xml.find(key); p != std::string::npos; p = xml.find(key, p + 1)) {
    const unsigned long long id = std::stoull(xml.substr(p + key.size(), 20));
    EXPECT_LT(id, 1ull << 31);
    EXPECT_TRUE(ids.insert(id).second) << "id " << id << " twice";
  }
  EXPECT_EQ(ids.size(), 600u);
  EXPECT_NE(xml.find("Text599"), std::string::npos);
  // A text of one space stays a space.
  EXPECT_NE(xml.find("<w:t xml:space=\"preserve\"> </w:t>"), std::string::npos);
  EXPECT_EQ(zip.read("word/media/p599_image1.png"), "PNG of Text599");
  EXPECT_NE(xml.find("r:embed=\"rIdp599_rId9\""), std::string::npos);
  EXPECT_NE(zip.read("word/_rels/document.xml.rels").value_or("").find("media/p599_image1.png"),
            std::string::npos);
}

// A LibreOffice start may end before it converted every file it was given
// (a real one stops after some 240 documents): the files left get a new
// start, while starts bring documents; one that brings none fails the
// conversion instead of starting again for ever. A stand-in converter copies
// a made document for the first N files of each start and logs each start.
TEST_F(PageFunctionsTest, FilesAStartLeftAreConvertedByTheNext) {
  TempDir tools;
  write_piece(tools.path() / "part.docx", "Part");
  std::vector<std::string> texts;
  for (int i = 1; i <= 5; ++i) texts.push_back("Page " + std::to_string(i));
  const std::string pdf = nlohmann::json{{"pdf_data", encode_base64(pages_pdf(texts))}}.dump();
  for (const auto& [per_start, status, starts] :
       std::vector<std::tuple<int, int, int>>{{2, 200, 3}, {0, 500, 1}}) {
    SCOPED_TRACE("documents a start: " + std::to_string(per_start));
    const auto log = tools.path() / ("starts-" + std::to_string(per_start));
    const auto office =
        tools.write("office-" + std::to_string(per_start) + ".sh",
                    "#!/bin/sh\necho start >> '" + log.string() +
                        "'\nout=\"\"; n=0\n"
                        "while [ $# -gt 0 ]; do\n  case \"$1\" in\n"
                        "    --outdir) out=\"$2\"; shift ;;\n"
                        "    *.pdf) if [ $n -lt " +
                        std::to_string(per_start) +
                        " ]; then\n"
                        "      mkdir -p \"$out\"; cp '" +
                        (tools.path() / "part.docx").string() +
                        "' \"$out/$(basename \"$1\" .pdf).docx\"; n=$((n+1)); fi ;;\n"
                        "  esac\n  shift\ndone\nexit 0\n");
    std::filesystem::permissions(office, std::filesystem::perms::owner_all);
    auto app = start([&](Options& o) {
      o.word_conversion.office = office.string();
      o.word_conversion.parallel = 1;
    });
    auto res = post(*app, "/functions/pdf-to-docx", pdf);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status) << res->body;
    const auto [lines, rc] = run_command("wc -l < '" + log.string() + "'");
    EXPECT_EQ(std::atoi(lines.c_str()), starts);
    if (status != 200) continue;
    TempDir out;
    auto docx = out.write("joined.docx", res->body);
    const auto [xml, unzipped] = run_command("unzip -p '" + docx.string() + "' word/document.xml");
    ASSERT_EQ(unzipped, 0);
    size_t sections = 0;
    for (size_t p = xml.find("<w:sectPr"); p != std::string::npos; p = xml.find("<w:sectPr", p + 1))
      ++sections;
    EXPECT_EQ(sections, 5u);
  }
}

// A stand-in LibreOffice: each start copies `docx` for every PDF it is given,
// after `seconds`; while it runs its pid is a file in `running`, and each
// start appends to `log` how many starts ran at once.
std::filesystem::path stand_in_office(TempDir& tools, const std::string& name,
                                      const std::filesystem::path& docx, int seconds = 0) {
  const auto running = tools.path() / (name + ".running");
  std::filesystem::create_directories(running);
  const auto office = tools.write(
      name + ".sh", "#!/bin/sh\ntouch '" + running.string() + "/'$$\nls '" + running.string() +
                        "' | wc -l >> '" + (tools.path() / (name + ".log")).string() + "'\nsleep " +
                        std::to_string(seconds) +
                        "\nout=\"\"\nwhile [ $# -gt 0 ]; do\n  case \"$1\" in\n"
                        "    --outdir) out=\"$2\"; shift ;;\n"
                        "    *.pdf) mkdir -p \"$out\"; cp '" +
                        docx.string() +
                        "' \"$out/$(basename \"$1\" .pdf).docx\" ;;\n"
                        "  esac\n  shift\ndone\nrm '" +
                        running.string() + "/'$$\nexit 0\n");
  std::filesystem::permissions(office, std::filesystem::perms::owner_all);
  return office;
}

// When the pages cannot be cut apart, the request fails: converting the
// whole file instead lays every page's text on one Word page, which is no
// answer to give as a success.
TEST_F(PageFunctionsTest, AFailedPageSplitFailsTheRequest) {
  TempDir tools;
  write_piece(tools.path() / "part.docx", "Part");
  const auto office = stand_in_office(tools, "office", tools.path() / "part.docx");
  for (const std::string split : {"#!/bin/sh\nexit 2\n", "#!/bin/sh\nexit 0\n"}) {
    SCOPED_TRACE(split);
    const auto qpdf = tools.write("qpdf.sh", split);
    std::filesystem::permissions(qpdf, std::filesystem::perms::owner_all);
    auto app = start([&](Options& o) {
      o.word_conversion.office = office.string();
      o.word_conversion.qpdf = qpdf.string();
    });
    auto res = post(
        *app, "/functions/pdf-to-docx",
        nlohmann::json{{"pdf_data", encode_base64(pages_pdf({"One", "Two", "Three"}))}}.dump());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->body, "the PDF could not be cut into its pages\n");
  }
}

// A Letter page of text in a face the converter does not have, a
// highlighter stroke over a line (30 % opacity, multiplied, as the editor
// writes it) and an A4 page across.
std::string letter_fixture(std::vector<std::string>& words) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>"};
  std::string text;
  for (int line = 0; line < 12; ++line) {
    std::string shown;
    for (const char* w : {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf"}) {
      const std::string word = w + std::to_string(line);
      words.push_back(word);
      shown += (shown.empty() ? "" : " ") + word;
    }
    text += "BT /F1 12 Tf 72 " + std::to_string(700 - 24 * line) + " Td (" + shown + ") Tj ET\n";
  }
  text += "q /GS1 gs 1 J 1 j 14 w 1 1 0 RG 70 656 m 420 656 l S Q\n";
  std::string widths;
  for (int c = 32; c <= 126; ++c) widths += "300 ";
  objects.push_back(
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << "
      "/Font << /F1 5 0 R >> /ExtGState << /GS1 8 0 R >> >> >>");
  objects.push_back("<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text +
                    "\nendstream");
  objects.push_back(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Quillface /FirstChar 32 /LastChar 126 /Widths [" +
      widths + "] >>");
  const std::string across = "BT /F1 12 Tf 72 500 Td (across) Tj ET";
  words.push_back("across");
  objects.push_back(
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 842 595] /Contents 7 0 R /Resources << "
      "/Font << /F1 5 0 R >> >> >>");
  objects.push_back("<< /Length " + std::to_string(across.size()) + " >>\nstream\n" + across +
                    "\nendstream");
  objects.push_back("<< /Type /ExtGState /CA 0.3 /BM /Multiply >>");
  return pdf_of_objects(objects);
}

// The Word document keeps each page's size, shows every word when opened
// again (LibreOffice reads it back and prints it to PDF), and the
// highlighter stays see-through.
TEST_F(PageFunctionsTest, PagesKeepTheirSizeTextStaysVisibleAndTheHighlighterSeeThrough) {
  std::vector<std::string> words;
  const std::string pdf = letter_fixture(words);
  auto app = start([](Options&) {});
  auto res =
      post(*app, "/functions/pdf-to-docx", nlohmann::json{{"pdf_data", encode_base64(pdf)}}.dump());
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  TempDir out;
  const auto docx = out.write("letter.docx", res->body);
  const std::string xml = ZipReader(docx).read("word/document.xml").value_or("");
  std::vector<std::string> sizes;
  for (size_t p = xml.find("<w:pgSz "); p != std::string::npos; p = xml.find("<w:pgSz ", p + 1))
    sizes.push_back(xml.substr(p, xml.find("/>", p) - p));
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_NE(sizes[0].find("w:w=\"12240\" w:h=\"15840\""), std::string::npos) << sizes[0];
  EXPECT_NE(sizes[1].find("w:w=\"16840\" w:h=\"11900\""), std::string::npos) << sizes[1];
  EXPECT_NE(sizes[1].find("w:orient=\"landscape\""), std::string::npos) << sizes[1];
  // The yellow stroke keeps its 30 % opacity; no other colour gets one.
  EXPECT_NE(xml.find("<a:srgbClr val=\"ffff00\"><a:alpha val=\"30000\"/></a:srgbClr>"),
            std::string::npos);
  EXPECT_EQ(xml.find("<a:alpha"), xml.rfind("<a:alpha"));

  // Opened again and printed: the pages' sizes, and every word shown.
  const auto profile = "-env:UserInstallation=file://" + (out.path() / "profile").string();
  ASSERT_EQ(run_command("cd '" + out.path().string() + "' && timeout 120 soffice '" + profile +
                        "' --headless --convert-to pdf --outdir back letter.docx >/dev/null 2>&1")
                .second,
            0);
  const auto back = (out.path() / "back/letter.pdf").string();
  const auto [info, info_rc] = run_command("pdfinfo -f 1 -l 2 '" + back + "'");
  ASSERT_EQ(info_rc, 0);
  EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
  for (auto [page, width, height] : {std::tuple{1, 612.0, 792.0}, std::tuple{2, 842.0, 595.0}}) {
    const std::string key = "Page    " + std::to_string(page) + " size:";
    const size_t at = info.find(key);
    ASSERT_NE(at, std::string::npos) << info;
    double w = 0, h = 0;
    ASSERT_EQ(std::sscanf(info.c_str() + at + key.size(), " %lf x %lf", &w, &h), 2) << info;
    EXPECT_NEAR(w, width, 1) << info;
    EXPECT_NEAR(h, height, 1) << info;
  }
  const auto [shown, text_rc] = run_command("pdftotext '" + back + "' -");
  ASSERT_EQ(text_rc, 0);
  std::multiset<std::string> tokens;
  std::istringstream in(shown);
  for (std::string token; in >> token;) tokens.insert(token);
  size_t missing = 0;
  for (const auto& word : words) {
    if (!tokens.count(word)) {
      ++missing;
      ADD_FAILURE() << "not shown: " << word;
    }
  }
  EXPECT_EQ(missing, 0u) << shown;
}

// A page of a real manual set in TeX's faces, which the converter lacks: its
// substitutes are wider, and text boxes sized to the PDF's glyphs hid the
// ends of their lines (an eighth of the words).
TEST_F(PageFunctionsTest, AManualPagesWordsAllShowWhenOpenedAgain) {
  const std::string manual = "/usr/share/R/doc/manual/R-intro.pdf";
  if (!std::filesystem::exists(manual)) GTEST_SKIP() << manual << " is not installed";
  TempDir out;
  const auto page = out.path() / "page.pdf";
  ASSERT_EQ(run_command("qpdf '" + manual + "' --pages . 10 -- '" + page.string() + "'").second, 0);
  std::ifstream in(page, std::ios::binary);
  const std::string pdf((std::istreambuf_iterator<char>(in)), {});
  auto app = start([](Options&) {});
  auto res =
      post(*app, "/functions/pdf-to-docx", nlohmann::json{{"pdf_data", encode_base64(pdf)}}.dump());
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  out.write("page.docx", res->body);
  const auto profile = "-env:UserInstallation=file://" + (out.path() / "profile").string();
  ASSERT_EQ(run_command("cd '" + out.path().string() + "' && timeout 120 soffice '" + profile +
                        "' --headless --convert-to pdf --outdir back page.docx >/dev/null 2>&1")
                .second,
            0);
  auto words = [](const std::string& file) {
    const auto [text, rc] = run_command("pdftotext '" + file + "' - | wc -w");
    EXPECT_EQ(rc, 0);
    return std::atoi(text.c_str());
  };
  const int written = words(page.string());
  const int shown = words((out.path() / "back/page.pdf").string());
  ASSERT_GT(written, 300);
  // Words the substitute faces join or split differ by a few.
  EXPECT_GE(shown, written * 98 / 100) << shown << " of " << written << " words shown";
}

// A page of what the editor's export writes for every kind of annotation:
// a pen stroke, a highlighter stroke (30 % opacity, multiplied) and a
// see-through picture (text box, note, stamp, arrow), on a Letter page.
std::string annotation_page() {
  constexpr int kW = 40, kH = 30;
  std::string rgb;
  for (int i = 0; i < kW * kH; ++i) rgb += std::string("\xff\xc8\x00", 3);
  const std::string alpha(kW * kH, '\xa0');
  const std::string content =
      "q 1 0 0 RG 2 w 100 500 m 200 520 l 300 480 l S Q\n"
      "q /GS1 gs 1 1 0 RG 14 w 1 J 90 650 m 400 650 l S Q\n"
      "q 160 0 0 120 350 300 cm /Im1 Do Q\n";
  auto stream = [](const std::string& dict, const std::string& bytes) {
    return "<< " + dict + " /Length " + std::to_string(bytes.size()) + " >>\nstream\n" + bytes +
           "\nendstream";
  };
  const std::string size = "/Width " + std::to_string(kW) + " /Height " + std::to_string(kH);
  return pdf_of_objects(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << "
       "/ExtGState << /GS1 5 0 R >> /XObject << /Im1 6 0 R >> >> >>",
       stream("", content), "<< /Type /ExtGState /CA 0.3 /BM /Multiply >>",
       stream("/Type /XObject /Subtype /Image " + size +
                  " /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 7 0 R",
              rgb),
       stream("/Type /XObject /Subtype /Image " + size +
                  " /ColorSpace /DeviceGray /BitsPerComponent 8",
              alpha)});
}

// Real manual pages, annotated, turned and cropped, through the conversion
// and opened again (LibreOffice prints the Word document to PDF): every
// page is there with its shown size, and on each page at least 95 % of the
// words the same page shows when it went through plain (neither annotated,
// turned nor cropped; a cropped page: the words in its crop box).
TEST_F(PageFunctionsTest, AnnotatedTurnedAndCroppedPagesRoundTrip) {
  const std::filesystem::path manuals = "/usr/share/R/doc/manual";
  if (!std::filesystem::exists(manuals / "R-intro.pdf") ||
      !std::filesystem::exists(manuals / "R-data.pdf")) {
    GTEST_SKIP() << "r-doc-pdf is not installed";
  }
  TempDir dir;
  const auto path = [&](const std::string& name) { return (dir.path() / name).string(); };
  auto sh = [](const std::string& command) {
    const auto [out, rc] = run_command(command + " 2>&1");
    EXPECT_EQ(rc, 0) << command << "\n" << out;
    return out;
  };
  // R-intro's pages 1 to 10 and 50, annotated on 1, 10 and 50; R-data's
  // first three pages (title, copyright, contents) turned by 90, 270 and 90
  // degrees, and cut to a crop box inside the media box.
  dir.write("annotation.pdf", annotation_page());
  sh("qpdf " + (manuals / "R-intro.pdf").string() + " --pages . 1-10,50 -- " + path("intro.pdf"));
  sh("qpdf " + path("intro.pdf") + " --overlay " + path("annotation.pdf") +
     " --to=1,10,11 --from=1,1,1 -- " + path("annotated.pdf"));
  sh("qpdf " + (manuals / "R-data.pdf").string() + " --pages . 1-3 -- " + path("data.pdf"));
  sh("qpdf " + path("data.pdf") + " --rotate=+90:1,3 --rotate=-90:2 " + path("turned.pdf"));
  sh("qpdf --qdf --object-streams=disable " + path("data.pdf") + " " + path("data-qdf.pdf"));
  sh("sed -E 's|^  /MediaBox \\[$|  /CropBox [ 72 150 540 700 ]\\n&|' " + path("data-qdf.pdf") +
     " > " + path("cropped-qdf.pdf") + " && fix-qdf " + path("cropped-qdf.pdf") + " > " +
     path("cropped.pdf"));
  ASSERT_NE(sh("pdfinfo -box -f 1 -l 3 " + path("cropped.pdf"))
                .find("Page    3 CropBox:      72.00   150.00   540.00   700.00"),
            std::string::npos);

  struct Case {
    std::string name, plain;
    bool cropped = false;
  };
  const std::vector<Case> cases = {{"intro", "intro"},
                                   {"annotated", "intro"},
                                   {"data", "data"},
                                   {"turned", "data"},
                                   {"cropped", "data", true}};
  auto app = start([](Options&) {});
  // Side by side: each is a conversion and a reopening, a minute or more
  // on a loaded machine.
  std::vector<int> statuses(cases.size());
  std::vector<std::thread> runs;
  for (size_t i = 0; i < cases.size(); ++i) {
    runs.emplace_back([&, i] {
      std::ifstream in(dir.path() / (cases[i].name + ".pdf"), std::ios::binary);
      const std::string pdf((std::istreambuf_iterator<char>(in)), {});
      auto cli = app->client();
      cli.set_read_timeout(std::chrono::minutes(20));
      auto res =
          cli.Post("/functions/pdf-to-docx",
                   nlohmann::json{{"pdf_data", encode_base64(pdf)}}.dump(), "application/json");
      statuses[i] = res ? res->status : -1;
      if (statuses[i] != 200) return;
      dir.write(cases[i].name + ".docx", res->body);
      const auto back = dir.path() / ("back-" + cases[i].name);
      run_command("cd '" + dir.path().string() +
                  "' && timeout 1200 soffice -env:UserInstallation=file://" +
                  (back / "profile").string() + " --headless --convert-to pdf --outdir '" +
                  back.string() + "' " + cases[i].name + ".docx >/dev/null 2>&1");
    });
  }
  for (auto& r : runs) r.join();

  auto page_sizes = [&](const std::string& file) {
    std::vector<std::pair<double, double>> sizes;
    std::istringstream lines(sh("pdfinfo -f 1 -l 1000 '" + file + "'"));
    for (std::string line; std::getline(lines, line);) {
      int page = 0;
      double w = 0, h = 0;
      if (std::sscanf(line.c_str(), "Page %d size: %lf x %lf", &page, &w, &h) == 3)
        sizes.emplace_back(w, h);
    }
    return sizes;
  };
  auto turned_sizes = [&](const std::string& file) {
    // pdfinfo gives the upright size; the page is shown turned.
    auto sizes = page_sizes(file);
    std::istringstream lines(sh("pdfinfo -f 1 -l 1000 '" + file + "'"));
    for (std::string line; std::getline(lines, line);) {
      int page = 0, turn = 0;
      if (std::sscanf(line.c_str(), "Page %d rot: %d", &page, &turn) == 2 && turn % 180 != 0)
        std::swap(sizes[page - 1].first, sizes[page - 1].second);
    }
    return sizes;
  };
  auto words = [&](const std::string& file, int page, const std::string& region) {
    const std::string text = sh("pdftotext -f " + std::to_string(page) + " -l " +
                                std::to_string(page) + " " + region + " '" + file + "' -");
    std::istringstream in(text);
    size_t n = 0;
    for (std::string token; in >> token;) ++n;
    return n;
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    ASSERT_EQ(statuses[i], 200);
    const std::string back = path("back-" + c.name + "/" + c.name + ".pdf");
    const std::string plain_back = path("back-" + c.plain + "/" + c.plain + ".pdf");
    ASSERT_TRUE(std::filesystem::exists(back));
    ASSERT_TRUE(std::filesystem::exists(plain_back));
    const auto expected = turned_sizes(path(c.name + ".pdf"));
    const auto shown = page_sizes(back);
    ASSERT_EQ(shown.size(), expected.size());
    for (size_t p = 0; p < shown.size(); ++p) {
      SCOPED_TRACE("page " + std::to_string(p + 1));
      EXPECT_NEAR(shown[p].first, expected[p].first, 1);
      EXPECT_NEAR(shown[p].second, expected[p].second, 1);
      // The crop box's part of the plain page: from its top left corner.
      const size_t want = words(plain_back, p + 1, c.cropped ? "-x 72 -y 92 -W 468 -H 550" : "");
      const size_t got = words(back, p + 1, "");
      EXPECT_GE(got * 100, want * 95) << got << " of " << want << " words";
    }
  }
}

// The conversion runs LibreOffice and the region answer is about the
// caller: a page of another origin may neither call nor read either; the
// app's own pages may.
TEST_F(PageFunctionsTest, OnlyTheAppsOwnPagesMayCallTheFunctions) {
  auto app = start([](Options& o) {
    o.word_conversion.forced_reply = "converted";
    o.consent_region.answer = "eu";
  });
  const std::string own = "http://127.0.0.1:" + std::to_string(app->port());
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"/functions/pdf-to-docx", nlohmann::json{{"pdf_data", encode_base64(tiny_pdf("x"))}}.dump()},
      {"/api/check-eu", ""}};
  for (const auto& [path, body] : routes) {
    for (const auto& [origin, allowed] :
         std::vector<std::pair<std::string, bool>>{{"https://evil.example", false},
                                                   {"null", false},
                                                   {"http://127.0.0.1:1", false},
                                                   {own, true},
                                                   {"vantir-app://localhost", true}}) {
      SCOPED_TRACE(path + " from " + origin);
      auto cli = app->client();
      cli.set_read_timeout(std::chrono::seconds(20));
      auto res = cli.Post(path, {{"Origin", origin}}, body, "application/json");
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, allowed ? 200 : 403);
      EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), allowed ? origin : "");
      auto pre = cli.Options(path, {{"Origin", origin},
                                    {"Access-Control-Request-Method", "POST"},
                                    {"Access-Control-Request-Headers", "content-type"}});
      ASSERT_TRUE(pre);
      EXPECT_EQ(pre->status, allowed ? 204 : 403);
      EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Origin"), allowed ? origin : "");
    }
  }
}

// Conversions share a bounded number of LibreOffice processes, and beyond
// the bound of conversions in flight a request is told at once to come back.
TEST_F(PageFunctionsTest, ConcurrentConversionsShareACappedNumberOfConverters) {
  TempDir tools;
  write_piece(tools.path() / "part.docx", "Part");
  const auto office = stand_in_office(tools, "office", tools.path() / "part.docx", 1);
  auto app = start([&](Options& o) {
    o.word_conversion.office = office.string();
    o.word_conversion.processes = 2;
    o.word_conversion.conversions = 4;
  });
  const std::string body =
      nlohmann::json{{"pdf_data", encode_base64(pages_pdf({"One", "Two", "Three"}))}}.dump();
  constexpr int kRequests = 7;
  std::vector<std::thread> clients;
  std::vector<int> statuses(kRequests, 0);
  std::vector<std::string> retry(kRequests), messages(kRequests);
  for (int i = 0; i < kRequests; ++i) {
    clients.emplace_back([&, i] {
      auto res = post(*app, "/functions/pdf-to-docx", body);
      if (!res) return;
      statuses[i] = res->status;
      retry[i] = res->get_header_value("Retry-After");
      if (res->status != 200) messages[i] = res->body;
    });
  }
  for (auto& c : clients) c.join();
  int done = 0, refused = 0;
  for (int i = 0; i < kRequests; ++i) {
    if (statuses[i] == 200) ++done;
    if (statuses[i] == 503) {
      ++refused;
      EXPECT_EQ(retry[i], "30");
      EXPECT_EQ(messages[i], "Too many Word conversions are under way. Try again in a minute.\n");
    }
  }
  EXPECT_EQ(done, 4);
  EXPECT_EQ(refused, kRequests - 4);
  std::ifstream log(tools.path() / "office.log");
  int most = 0, starts = 0;
  for (int n; log >> n; ++starts) most = std::max(most, n);
  EXPECT_EQ(starts, 4);  // one start converts a conversion's three pages
  EXPECT_EQ(most, 2);
}

// The processes below `root` (itself excluded) that are not zombies, by pid,
// with their command names.
std::map<pid_t, std::string> descendants(pid_t root) {
  std::multimap<pid_t, std::pair<pid_t, std::string>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) != 2 || state == 'Z')
      continue;
    children.emplace(ppid,
                     std::make_pair(std::stoi(name), stat.substr(open + 1, close - open - 1)));
  }
  std::map<pid_t, std::string> out;
  std::vector<pid_t> todo = {root};
  while (!todo.empty()) {
    const pid_t parent = todo.back();
    todo.pop_back();
    auto [from, to] = children.equal_range(parent);
    for (auto it = from; it != to; ++it) {
      if (out.emplace(it->second.first, it->second.second).second) todo.push_back(it->second.first);
    }
  }
  return out;
}

bool any_converter(const std::map<pid_t, std::string>& processes) {
  for (const auto& [pid, name] : processes) {
    if (name.find("soffice") != std::string::npos || name == "oosplash" || name == "qpdf") {
      return true;
    }
  }
  return false;
}

// The services program as `make run-web` starts it (its own process, stopped
// by a signal), with its temporary folder in `temp`. This test process
// takes in what the program leaves running when it ends (a subreaper), so
// no orphan escapes the check.
class ConversionChildrenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    web.write("index.html", "app");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      setenv("TMPDIR", temp.path().c_str(), 1);
      execl(VANTIR_SERVICES_BIN, VANTIR_SERVICES_BIN, "--web-root", web.path().c_str(), "--port",
            "0", "--data-dir", (data.path() / "backend").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* stream = fdopen(out[0], "r");
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof line, stream), nullptr);
    fclose(stream);
    ASSERT_EQ(sscanf(line, "listening on http://127.0.0.1:%d\n", &port), 1) << line;
    // 60 pages: three pieces, three LibreOffice processes at once.
    std::vector<std::string> texts;
    for (int i = 1; i <= 60; ++i) texts.push_back("Page " + std::to_string(i));
    body = nlohmann::json{{"pdf_data", encode_base64(pages_pdf(texts))}}.dump();
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    for (const auto& [child, name] : descendants(getpid())) kill(child, SIGKILL);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  // Waits until a converter runs below the program.
  bool conversion_running() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      auto processes = descendants(pid);
      for (const auto& [child, name] : processes) {
        if (name.find("soffice") != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // What is left in the program's temporary folder.
  std::vector<std::string> temp_entries() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(temp.path()))
      out.push_back(e.path().filename().string());
    return out;
  }

  TempDir web, data, temp;
  pid_t pid = -1;
  int port = 0;
  std::string body;
};

// SIGTERM while LibreOffice converts (SIGINT takes the same path): the program ends, and with
// it every converter process and every scratch file of the conversion.
TEST_F(ConversionChildrenTest, StoppingTheServicesEndsTheConversionsChildren) {
  std::thread client([&] {
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(std::chrono::seconds(120));
    cli.Post("/functions/pdf-to-docx", body, "application/json");
  });
  ASSERT_TRUE(conversion_running());
  const pid_t services = pid;
  ASSERT_EQ(kill(services, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(services, &status, 0), services);
  pid = -1;
  client.join();
  EXPECT_TRUE(WIFEXITED(status));
  // The program's orphans would now be children of this process.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  const auto left = descendants(getpid());
  for (const auto& [child, name] : left) ADD_FAILURE() << "left running: " << child << " " << name;
  EXPECT_EQ(temp_entries(), std::vector<std::string>{});
}

// A client that closes its connection mid-conversion: the converters stop
// and the scratch files go at once; the program goes on serving.
TEST_F(ConversionChildrenTest, AClientThatLeavesEndsItsConversion) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string request =
      "POST /functions/pdf-to-docx HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  ASSERT_TRUE(conversion_running());
  ::close(fd);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until &&
         (any_converter(descendants(pid)) || !temp_entries().empty())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (const auto& [child, name] : descendants(pid))
    ADD_FAILURE() << "left running: " << child << " " << name;
  EXPECT_EQ(temp_entries(), std::vector<std::string>{});
  httplib::Client cli("127.0.0.1", port);
  auto res = cli.Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "app");
}

}  // namespace
}  // namespace vantir::services

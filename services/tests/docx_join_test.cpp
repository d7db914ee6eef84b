// What the joiner mends in the Word documents LibreOffice's PDF import makes
// of single pages, on small hand-made parts.
#include "lib/conversion/docx_join.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "lib/conversion/zip_archive.h"
#include "test_support.h"

namespace vantir::services {
namespace {

using testing::TempDir;

constexpr const char* kRelsHead =
    "<Relationships><Relationship Id=\"rId1\" Type=\"x/styles\" Target=\"styles.xml\"/>";

// A Word document of this body (inside w:body, before the section), these
// relationships after the styles' and these files.
void write_part(const std::filesystem::path& file, const std::string& body, const std::string& rels,
                const std::map<std::string, std::string>& files = {}) {
  ZipWriter zip(file);
  zip.add("[Content_Types].xml", "<Types><Default Extension=\"xml\"/></Types>");
  zip.add("word/document.xml",
          "<?xml version=\"1.0\"?><w:document><w:body>" + body +
              "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:body></w:document>");
  zip.add("word/_rels/document.xml.rels", std::string(kRelsHead) + rels + "</Relationships>");
  for (const auto& [name, bytes] : files) zip.add(name, bytes);
  ASSERT_TRUE(zip.close());
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// An annotated page's picture comes as a drawing and its VML fallback, two
// relationships to one file: every part after the first used to add that
// file twice, and the whole join failed.
TEST(JoinDocx, APictureAndItsFallbackShareOneCopy) {
  TempDir dir;
  std::vector<DocxPiece> pieces;
  for (int i = 0; i < 3; ++i) {
    pieces.push_back({dir.path() / ("part" + std::to_string(i) + ".docx"), {}});
    write_part(pieces.back().docx,
               "<w:p><w:r><a:blip r:embed=\"rId2\"/><v:imagedata r:id=\"rId3\"/></w:r></w:p>",
               "<Relationship Id=\"rId2\" Type=\"x/image\" Target=\"media/image1.png\"/>"
               "<Relationship Id=\"rId3\" Type=\"x/image\" Target=\"./media/image1.png\"/>",
               {{"word/media/image1.png", "picture " + std::to_string(i)}});
  }
  const auto joined = dir.path() / "joined.docx";
  ASSERT_TRUE(join_docx(pieces, joined, dir.path()));
  ZipReader zip(joined);
  const std::string xml = zip.read("word/document.xml").value_or("");
  const std::string rels = zip.read("word/_rels/document.xml.rels").value_or("");
  for (int i = 1; i < 3; ++i) {
    SCOPED_TRACE("part " + std::to_string(i));
    const std::string p = "p" + std::to_string(i) + "_";
    EXPECT_EQ(zip.read("word/media/" + p + "image1.png"), "picture " + std::to_string(i));
    // Both relationships lead to the one copy, and the body uses both.
    EXPECT_EQ(count(rels, "Target=\"media/" + p + "image1.png\""), 2u) << rels;
    EXPECT_NE(xml.find("r:embed=\"rId" + p + "rId2\""), std::string::npos);
    EXPECT_NE(xml.find("r:id=\"rId" + p + "rId3\""), std::string::npos);
  }
  size_t media = 0;
  for (const auto& name : zip.names()) media += name.starts_with("word/media/");
  EXPECT_EQ(media, 3u);
}

// The shapes of a page sit where the PDF drew them, with no text flowing
// round them; the highlighter's see-through colour reaches the VML
// fallback's strokes too, in each way VML names a colour.
TEST(JoinDocx, ShapesStayPutAndVmlStrokesGetTheirOpacity) {
  struct Case {
    std::string name, shape, expected;
  };
  const std::vector<Case> cases = {
      {"named", "<v:line><v:stroke color=\"yellow\" weight=\"9\"/></v:line>",
       "<v:stroke color=\"yellow\" weight=\"9\" opacity=\"0.3\"/>"},
      {"hex", "<v:line><v:stroke color=\"#FFFF00\"/></v:line>",
       "<v:stroke color=\"#FFFF00\" opacity=\"0.3\"/>"},
      {"short hex", "<v:line><v:stroke color=\"#ff0\"/></v:line>",
       "<v:stroke color=\"#ff0\" opacity=\"0.3\"/>"},
      {"the shape's colour", "<v:shape strokecolor=\"yellow\"><v:stroke joinstyle=\"round\"/>",
       "<v:stroke joinstyle=\"round\" opacity=\"0.3\"/>"},
      {"an opaque colour", "<v:line><v:stroke color=\"red\"/></v:line>",
       "<v:stroke color=\"red\"/>"},
      {"the anchor's wrap",
       "<wp:anchor behindDoc=\"1\"><wp:wrapSquare wrapText=\"bothSides\"/></wp:anchor>",
       "<wp:anchor behindDoc=\"1\"><wp:wrapNone/></wp:anchor>"},
      {"the fallback's wrap", "<v:line><w10:wrap type=\"square\"/></v:line>",
       "<v:line><w10:wrap type=\"none\"/></v:line>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PageLook look;
    look.see_through_strokes["ffff00"] = 0.3;
    // The second part too: parts after the first take another path.
    std::vector<DocxPiece> pieces = {{dir.path() / "a.docx", look}, {dir.path() / "b.docx", look}};
    std::string shape = c.shape;
    if (shape.starts_with("<v:shape ")) shape += "</v:shape>";
    for (const auto& p : pieces)
      write_part(p.docx, "<w:p><w:r><w:pict>" + shape + "</w:pict></w:r></w:p>", "");
    const auto joined = dir.path() / "joined.docx";
    ASSERT_TRUE(join_docx(pieces, joined, dir.path()));
    const std::string xml = ZipReader(joined).read("word/document.xml").value_or("");
    EXPECT_EQ(count(xml, c.expected), 2u) << xml;
  }
}

}  // namespace
}  // namespace vantir::services

// Made documents the Word conversion tests share: PDFs built by hand (the
// tests need no tool to make them) and a Word document as LibreOffice's
// import writes one of a page.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/conversion/zip_archive.h"

namespace vantir::services {

// A PDF file of these objects, numbered from 1 (the first is the catalogue),
// with its cross-reference table.
inline std::string pdf_of_objects(const std::vector<std::string>& objects) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// A PDF of one page per text, each line drawn on its page.
inline std::string pages_pdf(const std::vector<std::string>& texts) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string kids;
  for (const auto& text : texts) {
    const std::string stream = "BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET";
    objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream +
                      "\nendstream");
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                      std::to_string(objects.size()) +
                      " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
    kids += std::to_string(objects.size()) + " 0 R ";
  }
  objects[1] =
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(texts.size()) + " >>";
  return pdf_of_objects(objects);
}

// A Word document made of LibreOffice's parts: one drawing whose id is 1,
// one picture, and a text box sized to its text.
inline void write_piece(const std::filesystem::path& file, const std::string& text) {
  ZipWriter zip(file);
  zip.add("[Content_Types].xml", "<Types><Default Extension=\"xml\"/></Types>");
  zip.add("word/document.xml",
          "<?xml version=\"1.0\"?><w:document><w:body><w:p><w:r><w:drawing><wp:anchor>"
          "<wp:docPr id=\"1\" name=\"Shape1\"/><a:blip r:embed=\"rId9\"/></wp:anchor></w:drawing>"
          "<w:t>" +
              text +
              "</w:t><w:t xml:space=\"preserve\"> </w:t></w:r></w:p><w:sectPr><w:pgSz "
              "w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:body></w:document>");
  zip.add("word/_rels/document.xml.rels",
          "<Relationships><Relationship Id=\"rId1\" Type=\"x/styles\" Target=\"styles.xml\"/>"
          "<Relationship Id=\"rId9\" Type=\"x/image\" Target=\"media/image1.png\"/>"
          "</Relationships>");
  zip.add("word/media/image1.png", "PNG of " + text);
  zip.add("word/fontTable.xml", "<w:fonts><w:font w:name=\"Serif\"/></w:fonts>");
  ASSERT_TRUE(zip.close());
}

// A stand-in LibreOffice in `dir` that takes `seconds` a PDF it is given,
// then writes `docx` for it (whole: under another name, then renamed), and
// logs each start to `dir`/starts.log.
// With a gate, no page is begun before the gate file exists.
inline std::filesystem::path slow_office(const std::filesystem::path& dir,
                                         const std::filesystem::path& docx, double seconds,
                                         const std::filesystem::path& gate = {}) {
  const std::string wait_for_gate =
      gate.empty() ? "" : "while [ ! -e '" + gate.string() + "' ]; do sleep 0.05; done; ";
  const auto office = dir / "slow-office.sh";
  {
    std::ofstream script(office);
    script << "#!/bin/sh\necho start >> '" << (dir / "starts.log").string()
           << "'\nout=\"\"\nwhile [ $# -gt 0 ]; do\n  case \"$1\" in\n"
              "    --outdir) out=\"$2\"; shift ;;\n"
              "    *.pdf) "
           << wait_for_gate << "sleep " << seconds
           << "; mkdir -p \"$out\"; n=$(basename \"$1\" .pdf)\n"
              "      cp '"
           << docx.string()
           << "' \"$out/$n.docx.tmp\"; mv \"$out/$n.docx.tmp\" \"$out/$n.docx\" ;;\n"
              "  esac\n  shift\ndone\nexit 0\n";
  }
  std::filesystem::permissions(office, std::filesystem::perms::owner_all);
  return office;
}

}  // namespace vantir::services

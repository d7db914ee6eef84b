// Joins the Word documents LibreOffice's PDF import made of a PDF's pages
// into one, and mends in each page what that import loses.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vantir::services {

// What a PDF page looks like, as far as the Word page must keep it.
struct PageLook {
  // The page's shown size in points; 0: left as the converter set it.
  double width = 0;
  double height = 0;
  // The page's turn clockwise (0, 90, 180, 270): the piece was converted
  // upright, and its shapes are turned about the page on the way in.
  int turn = 0;
  // Stroke colours ("rrggbb", lower case) drawn see-through on the page (a
  // highlighter), with their opacity from 0 to 1.
  std::map<std::string, double> see_through_strokes;
};

struct DocxPiece {
  std::filesystem::path docx;
  PageLook look;
};

// Writes to `out` one Word document of the pieces, in order, each in a
// section of its own (its own page size) starting a new page: bodies,
// fonts, media and their relationships, with drawing ids kept unique. In
// every piece, text boxes grow to show all their text (the import sizes
// them to the PDF's glyphs; the substitute fonts are wider, and the clipped
// text would be hidden) and the see-through strokes get their opacity
// back. `scratch` holds the joined body while it is written. False when a
// piece is not such a document, or `stop` answered true between two pieces.
bool join_docx(const std::vector<DocxPiece>& pieces, const std::filesystem::path& out,
               const std::filesystem::path& scratch, const std::function<bool()>& stop = {});

}  // namespace vantir::services

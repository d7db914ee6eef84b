// The Word conversion: PDF in, DOCX out, by LibreOffice's PDF import, a page
// at a time, the pages joined into one document.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "child_process.h"
#include "conversion_slots.h"

namespace vantir::services {

struct WordConversionConfig {
  // The LibreOffice program, looked up on PATH when it has no slash.
  std::string office = "soffice";
  // The program that counts and cuts the pages (qpdf's command line).
  std::string qpdf = "qpdf";
  // The limit of each piece a converter run converts: `timeout`, and
  // `per_page` more for each of its pages (LibreOffice's import takes a few
  // seconds a page), of processor time, counted from the run's start or its
  // last document, so a run of many pieces on a busy machine goes on while
  // it brings documents; a run that uses no processor time that long is
  // stopped too. The page count and split have the limit of the whole
  // document (`timeout` and `per_page` for each page). Time spent waiting
  // for a converter process of the shared ones does not count.
  std::chrono::seconds timeout{120};
  std::chrono::milliseconds per_page{6000};
  // Documents of more pages are cut into pieces of `pages_per_piece` pages
  // (qpdf), converted by up to `parallel` LibreOffice processes at once,
  // each taking `batch` pieces a run, and joined into one Word document, each
  // piece from a new page. LibreOffice's import puts a piece's pages all on
  // one Word page, so one page a piece keeps the document's pages.
  int pages_per_piece = 1;
  int parallel = 0;  // 0: one per processor, at least 2
  int batch = 0;     // 0: all the pieces a process would get, 96 at most
  // All conversions together run at most `processes` LibreOffice processes
  // (0: one per processor, at least 2); beyond `conversions` in flight a
  // request is refused with 503 at once.
  int processes = 0;
  int conversions = 8;
  // A run that has gone on this long gives its process to a waiting
  // conversion holding fewer once its next document is written (a start
  // costs about ten pages: runs are not cut at every page).
  std::chrono::milliseconds shortest_run{15000};
  // Set: answered with status 200 and this body instead of converting
  // (lets tests see how the interface takes a reply that is not a DOCX).
  std::optional<std::string> forced_reply;
};

struct ConversionResult {
  int status = 200;  // 200 with `docx`, else an error status with `message`
  std::string docx;
  std::string message;
};

// Converts PDF bytes to DOCX with LibreOffice headless in a fresh folder and
// profile of its own (one per process), killed when it overruns the time-out.
// The page count and page sizes come from poppler's pdfinfo; a document that
// cannot be cut into its pages is an error, never one page of every page's
// text on top of each other.
ConversionResult convert_pdf_to_docx(const std::string& pdf, const WordConversionConfig& config,
                                     ConversionSlots& slots, const ConversionWatch& watch = {});

}  // namespace vantir::services

// The Word conversion's runs of LibreOffice, with a stand-in for it.
#include "lib/conversion/word_conversion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/scratch.h"
#include "word_fixtures.h"

namespace vantir::services {
namespace {

// A run of many pages on a busy machine takes longer than its pages were
// given together; it goes on as long as each page comes within its own
// limit, and one that brings no page within it is stopped (504).
TEST(WordConversion, ARunGoesOnWhileItsPagesComeInTime) {
  vantir::testing::TempDir tools;
  write_piece(tools.path() / "part.docx", "Part");
  std::vector<std::string> texts;
  for (int i = 1; i <= 8; ++i) texts.push_back("Page " + std::to_string(i));
  const std::string pdf = pages_pdf(texts);
  // Pages of 2 s against a limit of 5 s a page (4 s + 1 s): the eight
  // pages take longer than the run's pages were given together (12 s).
  for (const auto& [seconds, status] : std::vector<std::pair<double, int>>{{2, 200}, {8, 504}}) {
    SCOPED_TRACE(std::to_string(seconds) + " s a page");
    vantir::testing::TempDir dir;
    WordConversionConfig config;
    config.office = slow_office(dir.path(), tools.path() / "part.docx", seconds).string();
    config.timeout = std::chrono::seconds(4);
    config.per_page = std::chrono::seconds(1);
    config.parallel = 1;
    ConversionSlots slots(1, 1);
    ConversionControl control;
    const auto started = std::chrono::steady_clock::now();
    const ConversionResult result = convert_pdf_to_docx(pdf, config, slots, {&control, {}});
    EXPECT_EQ(result.status, status) << result.message;
    if (status != 200) {
      // Stopped at the first page's limit, not after every page.
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8 * 8));
    }
  }
}

}  // namespace
}  // namespace vantir::services

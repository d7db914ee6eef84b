// Stand-ins for the two serverless functions the interface calls by plain
// HTTP: the Word conversion (PDF in, DOCX out) and the consent-region check.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "router.h"

namespace vantir::services {

struct WordConversionConfig {
  // The LibreOffice program, looked up on PATH when it has no slash.
  std::string office = "soffice";
  std::chrono::seconds timeout{120};
  // Set: answered with status 200 and this body instead of converting
  // (lets tests see how the interface takes a reply that is not a DOCX).
  std::optional<std::string> forced_reply;
};

// "eu": the banner must be shown; "outside": it need not; "fail": the
// function answers 503.
struct ConsentRegionConfig {
  std::string answer = "outside";
};

// Standard base64 (RFC 4648, "=" padding); nullopt on any other character
// or a bad length.
std::optional<std::string> decode_base64(std::string_view text);

struct ConversionResult {
  int status = 200;  // 200 with `docx`, else an error status with `message`
  std::string docx;
  std::string message;
};

// Converts PDF bytes to DOCX with LibreOffice headless in a fresh folder and
// profile of its own, killed when it overruns the time-out.
ConversionResult convert_pdf_to_docx(const std::string& pdf, const WordConversionConfig& config);

// Command-line options of the two functions: --office PATH,
// --docx-timeout SECONDS, --docx-reply TEXT, --consent-region eu|outside|fail.
// Answers how many arguments from args[i] it took (0: not one of them; -1:
// a bad value, `error` set).
int parse_page_function_option(const std::vector<std::string>& args, size_t i,
                               WordConversionConfig& word, ConsentRegionConfig& consent,
                               std::string& error);
std::string page_function_usage();

// POST /functions/pdf-to-docx ({"pdf_data": base64}) and POST /api/check-eu.
void add_page_functions(Router& router, WordConversionConfig word, ConsentRegionConfig consent);

}  // namespace vantir::services

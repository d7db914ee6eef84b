// Stand-ins for the two serverless functions the interface calls by plain
// HTTP: the Word conversion (PDF in, DOCX out) and the consent-region check.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "lib/http/router.h"
#include "word_conversion.h"

namespace vantir::services {

// "eu": the banner must be shown; "outside": it need not; "fail": the
// function answers 503.
struct ConsentRegionConfig {
  std::string answer = "outside";
};

// Command-line options of the two functions: --office PATH,
// --docx-timeout SECONDS, --docx-reply TEXT, --docx-pages-per-piece N,
// --docx-parallel N, --docx-batch N, --docx-processes N,
// --docx-conversions N, --consent-region eu|outside|fail. Answers how many
// arguments from args[i] it took (0: not one of them; -1: a bad value,
// `error` set).
int parse_page_function_option(const std::vector<std::string>& args, size_t i,
                               WordConversionConfig& word, ConsentRegionConfig& consent,
                               std::string& error);
std::string page_function_usage();

// POST /functions/pdf-to-docx ({"pdf_data": base64}) and POST /api/check-eu.
// Both answer pages of the services' own address and of `allowed_origins`
// only (403 to others, preflight included). The conversion refuses with 503 and Retry-After while
// the conversions in flight are at their bound. A conversion whose client closes the connection is
// stopped. Answers the control of the conversions, to stop them with the
// services.
std::shared_ptr<ConversionControl> add_page_functions(
    Router& router, WordConversionConfig word, ConsentRegionConfig consent,
    std::vector<std::string> allowed_origins = {});

}  // namespace vantir::services

// Documents for end-to-end tests: the files of a folder, served at
// "/docs/cors/<name>" with "Access-Control-Allow-Origin: *" and at
// "/docs/nocors/<name>" without it (a browser's direct fetch of the latter
// fails, so the interface must go through a relay).
#pragma once

#include <filesystem>

#include "lib/http/router.h"

namespace vantir::services {

void add_test_docs(Router& router, std::filesystem::path canonical_dir);

}  // namespace vantir::services

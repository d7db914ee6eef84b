// The cloud chooser's script ("/chooser/dropins.js", from chooser.js):
// window.Dropbox with isBrowserSupported and choose. choose() shows a small
// in-page picker of the stand-in's documents ("/chooser/files": the test
// documents and the search documents). Tests steer it through
// window.__vantirChooser: {supported: false} refuses the browser,
// {throwMessage} makes choose throw, {files: [...]} replaces the offered
// files ({name, link, bytes}).
#pragma once

#include <filesystem>

#include "lib/http/router.h"

namespace vantir::services {

// Either folder may be empty (none).
void add_chooser(Router& router, std::filesystem::path test_docs,
                 std::filesystem::path search_docs);

}  // namespace vantir::services

// Stand-ins for the information pages and the cloud chooser, registered
// together:
//  - the release list the downloads page reads (a fixed set of releases
//    with drafts, a pre-release and installers for every system) and the
//    installers' download addresses;
//  - "/api/search" over an index of real PDF files (built by
//    tools/build-search-index.mjs) and those files, readable from any origin;
//  - the cloud chooser's script, whose picker offers the local documents;
//  - Dropbox's two hosts for "/scl/fi/<id>/<name>": the sharing host answers
//    a preview page, the direct-content host the file (tests map both names
//    to this server in the browser).
#pragma once

#include <filesystem>
#include <string>

#include "chooser.h"
#include "dropbox.h"
#include "lib/http/router.h"
#include "releases.h"
#include "search.h"
#include "site_answers.h"

namespace vantir::services {

struct InfoServicesConfig {
  std::filesystem::path search_index;  // empty: no search documents
  std::filesystem::path test_docs;     // canonical; empty: none
  std::string dropbox_share_host = "www.dropbox.com";
  std::string dropbox_content_host = "dl.dropboxusercontent.com";
};

// Registers every route above. Fails (returns an error text) when the
// search index is named but unreadable.
std::string add_info_services(Router& router, const InfoServicesConfig& config);

}  // namespace vantir::services

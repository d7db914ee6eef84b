// Dropbox's two hosts for "/scl/fi/<id>/<name>": the sharing host answers a
// preview page, the direct-content host the file of the test documents
// (tests map both names to this server in the browser; a forwarding proxy
// names the host in X-Forwarded-Host).
#pragma once

#include <filesystem>
#include <string>

#include "lib/http/router.h"

namespace vantir::services {

struct DropboxHosts {
  std::string share = "www.dropbox.com";
  std::string content = "dl.dropboxusercontent.com";
};

void add_dropbox(Router& router, DropboxHosts hosts, std::filesystem::path test_docs);

}  // namespace vantir::services

// The release list the downloads page reads ("/releases/latest": a fixed
// set of releases with drafts, a pre-release and installers for every
// system) and the installers' download addresses ("/releases/download/").
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "lib/http/router.h"

namespace vantir::services {

// The fixed release list; relative download addresses are made absolute
// with `origin`.
nlohmann::json release_list(const std::string& origin);

void add_releases(Router& router);

}  // namespace vantir::services

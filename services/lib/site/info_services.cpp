#include "info_services.h"

#include <memory>

namespace vantir::services {

std::string add_info_services(Router& router, const InfoServicesConfig& config) {
  auto index = std::make_shared<SearchIndex>();
  if (!config.search_index.empty()) {
    index = std::make_shared<SearchIndex>(config.search_index);
    if (!index->error().empty()) return index->error();
  }
  add_releases(router);
  add_search(router, index);
  add_chooser(router, config.test_docs, index->docs_dir());
  add_dropbox(router, {config.dropbox_share_host, config.dropbox_content_host}, config.test_docs);
  return "";
}

}  // namespace vantir::services

// Settings of the backend stand-in: the ids the web build names (read from the
// same PUBLIC_* settings the build reads), where records and files live, and
// which page origins may call it with credentials.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vantir::services::backend {

struct BackendSettings {
  std::string project_id = "vantirpdf-local";
  std::string database_id = "vantirpdf";
  std::string bucket_id = "shared-files";
  std::string collection_id = "shared-pdfs";
  std::string lookup_function_id = "share-lookup";
  // Empty: a private temporary folder, removed when the program ends.
  std::filesystem::path data_dir;
  // The browser extension's page (PUBLIC_EXTENSION_URL); empty: none offered.
  std::string extension_url;
  // Origins besides the server's own that may call with credentials.
  std::vector<std::string> allowed_origins = {"vantir-app://localhost"};
  size_t max_file_bytes = size_t{100} << 20;
  std::chrono::seconds view_token_ttl{300};
  // An unfinished upload that no chunk reached for this long is removed, and
  // its id is free for a new upload.
  std::chrono::milliseconds stale_upload_after{std::chrono::minutes(10)};
};

// Settings files hold lines "PUBLIC_NAME=value". A name already taken (from
// the environment or an earlier file) keeps its value, as the web build does.
struct SettingsSources {
  std::vector<std::filesystem::path> files;
};

// Applies the PUBLIC_APPWRITE_* settings from the environment and then from
// the files, in that order of precedence. Returns an error text or "".
std::string apply_settings(const SettingsSources& sources, BackendSettings& settings);

}  // namespace vantir::services::backend

/*
 * Collects PUBLIC_* values from the environment and then from the settings files into one map, and
 * copies them from there into BackendSettings. The first source to name a value wins, because
 * emplace leaves an existing entry alone. An error text may come back after some fields have been
 * set, so the settings should not be used then.
 */
#include "settings.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>

namespace vantir::services::backend {
namespace {

// Ties each name to the member it fills. An id added here is both read from the environment and
// applied, with no other change.
const std::map<std::string, std::string BackendSettings::*>& setting_fields() {
  static const std::map<std::string, std::string BackendSettings::*> fields = {
      {"PUBLIC_APPWRITE_PROJECT_ID", &BackendSettings::project_id},
      {"PUBLIC_APPWRITE_DATABASE_ID", &BackendSettings::database_id},
      {"PUBLIC_APPWRITE_STORAGE_BUCKET_ID", &BackendSettings::bucket_id},
      {"PUBLIC_APPWRITE_SHARED_PDFS_COLLECTION_ID", &BackendSettings::collection_id},
      {"PUBLIC_APPWRITE_SHARE_LOOKUP_FUNCTION_ID", &BackendSettings::lookup_function_id},
  };
  return fields;
}

}  // namespace

std::string apply_settings(const SettingsSources& sources, BackendSettings& settings) {
  std::map<std::string, std::string> values;
  for (const auto& [name, field] : setting_fields()) {
    // A variable that is set but empty takes the name too, so an id then fails as empty even if a
    // file has a value for it.
    if (const char* v = std::getenv(name.c_str())) values.emplace(name, v);
  }
  for (const char* name : {"PUBLIC_SITE_ORIGIN", "PUBLIC_EXTENSION_URL"}) {
    if (const char* v = std::getenv(name)) values.emplace(name, v);
  }
  // The lazy group leaves trailing blanks to the last \s*: "PUBLIC_X = a b " gives "a b". Lines of
  // another form are skipped.
  static const std::regex line_form(R"(^\s*(PUBLIC_[A-Z0-9_]+)\s*=\s*(.*?)\s*$)");
  for (const auto& file : sources.files) {
    std::ifstream in(file);
    if (!in) return "cannot read settings file " + file.string();
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      if (std::regex_match(line, m, line_form)) values.emplace(m[1].str(), m[2].str());
    }
  }
  for (const auto& [name, field] : setting_fields()) {
    auto it = values.find(name);
    if (it == values.end()) continue;
    if (it->second.empty()) return "setting " + name + " is empty";
    settings.*field = it->second;
  }
  // Pages of the public site call the backend from their own origin.
  if (auto it = values.find("PUBLIC_SITE_ORIGIN"); it != values.end() && !it->second.empty()) {
    // Browsers send an origin without a closing slash and origin_allowed compares exactly, so
    // slashes are cut off.
    std::string origin = it->second;
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    settings.allowed_origins.push_back(origin);
  }
  if (auto it = values.find("PUBLIC_EXTENSION_URL"); it != values.end()) {
    settings.extension_url = it->second;
  }
  return "";
}

}  // namespace vantir::services::backend

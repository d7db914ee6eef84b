#include "settings.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>

namespace vantir::services::backend {
namespace {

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
    if (const char* v = std::getenv(name.c_str())) values.emplace(name, v);
  }
  for (const char* name : {"PUBLIC_SITE_ORIGIN", "PUBLIC_EXTENSION_URL"}) {
    if (const char* v = std::getenv(name)) values.emplace(name, v);
  }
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
    std::string origin = it->second;
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    settings.allowed_origins.push_back(origin);
  }
  if (auto it = values.find("PUBLIC_EXTENSION_URL"); it != values.end()) {
    settings.extension_url = it->second;
  }
  return "";
}

bool parse_backend_option(const std::vector<std::string>& args, size_t& i,
                          BackendSettings& settings, SettingsSources& sources, std::string& error) {
  const std::string& arg = args[i];
  if (arg != "--settings" && arg != "--data-dir" && arg != "--allow-origin" &&
      arg != "--upload-idle-seconds") {
    return false;
  }
  if (i + 1 >= args.size()) {
    error = arg + " needs a value";
    return true;
  }
  const std::string& value = args[++i];
  if (arg == "--upload-idle-seconds") {
    int seconds = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (ec != std::errc() || end != value.data() + value.size() || seconds < 1) {
      error = "--upload-idle-seconds: expected a whole number of seconds, at least 1: " + value;
    } else {
      settings.stale_upload_after = std::chrono::seconds(seconds);
    }
  } else if (arg == "--settings") {
    sources.files.emplace_back(value);
  } else if (arg == "--data-dir") {
    settings.data_dir = value;
  } else {
    settings.allowed_origins.push_back(value);
  }
  return true;
}

std::string backend_usage() {
  return "Backend stand-in (under /v1):\n"
         "  --settings FILE       read PUBLIC_APPWRITE_* ids from FILE (repeatable; the\n"
         "                        environment and earlier files win)\n"
         "  --data-dir DIR        keep share records and files in DIR (default: a\n"
         "                        temporary folder removed at exit)\n"
         "  --allow-origin ORIGIN another page origin allowed to call with credentials\n"
         "                        (the server's own and vantir-app://localhost always are)\n"
         "  --upload-idle-seconds N  an unfinished upload no chunk reached for N seconds\n"
         "                        is removed and its id free again (default 600)\n";
}

}  // namespace vantir::services::backend

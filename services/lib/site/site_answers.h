// What the information stand-ins answer alike: JSON bodies, files of a
// folder with CORS, addresses of file names, the host a request was meant for.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/http/message.h"
#include "lib/http/router.h"

namespace vantir::services {

std::string ascii_lower(std::string text);
// Regular files of `dir` (not below it), sorted by name.
std::vector<std::filesystem::directory_entry> files_of(const std::filesystem::path& dir);
// `text` percent-encoded for one segment or query value of an address.
std::string url_component(const std::string& text);
void send_json(Response& res, int status, const nlohmann::json& body);
// Answers the file named by `segments` below `dir` with CORS, or 404.
void send_doc(const RouteRequest& rr, Response& res, const std::filesystem::path& dir,
              const std::vector<std::string>& segments);
// The scheme and host a browser used to reach this server.
std::string request_origin(const Request& req);

}  // namespace vantir::services

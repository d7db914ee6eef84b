#pragma once

#include <string>
#include <string_view>

namespace vantir::services {

// Content type for a file name, chosen by its extension (case-insensitive);
// anything unknown is an octet stream.
std::string media_type_for(std::string_view file_name);

}  // namespace vantir::services

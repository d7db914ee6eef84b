// Standard base64 (RFC 4648, "=" padding) on the linked crypto library.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantir::services {

std::string encode_base64(std::string_view bytes);

// nullopt on any character outside the alphabet (line breaks included), a
// length that is not a multiple of four, or padding before the end.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace vantir::services

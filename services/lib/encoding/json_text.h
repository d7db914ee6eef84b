// Every JSON text the services read from outside goes through read_json: a
// text nested deeper than kMaxJsonDepth is refused before the parser (or any
// copy, comparison or dump of the result, all of which recurse) sees it, so
// no request can exhaust a thread's stack.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace vantir::services {

// Far more than any request of the interface or the SDK holds (a share
// record is 3 deep).
constexpr size_t kMaxJsonDepth = 64;

// True when no array or object of `text` lies more than `max_depth` deep
// (strings and their escapes skipped). Malformed text is left to the parser.
bool json_depth_within(std::string_view text, size_t max_depth = kMaxJsonDepth);

// The parsed value, or a discarded value (is_discarded()) when the text is
// not JSON or nests too deep. Never throws.
nlohmann::json read_json(std::string_view text);

}  // namespace vantir::services

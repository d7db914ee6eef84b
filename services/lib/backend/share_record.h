// The share record as a client may create it, and the view a viewer gets.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vantir::services::backend {

// Checks a record sent for creation: every field of the record's table with
// its type, no other field, the token's 20-hex form, hash and salt in their
// hex forms and only together, a parseable expiry, a positive limit and a
// count of 0. Returns an error text, or "" when it is sound.
std::string validate_share_record(const nlohmann::json& data);

// Seconds since the epoch for an ISO 8601 date-time ("2026-01-02T03:04:05Z",
// fractions and "+hh:mm" offsets allowed), or nullopt.
std::optional<double> parse_iso_time(std::string_view text);

// What a successful lookup hands to the viewer; never the hash or the salt.
nlohmann::json shared_pdf_view(const std::string& doc_id, const std::string& token,
                               const nlohmann::json& record, int64_t download_count);

}  // namespace vantir::services::backend

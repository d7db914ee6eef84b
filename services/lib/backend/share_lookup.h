// The share lookup: the one server-side operation through which a viewer
// opens a share. The web page reaches it through the SDK as a synchronous
// function execution.
//
// Contract with the web page (final form):
//   POST {endpoint}/functions/{PUBLIC_APPWRITE_SHARE_LOOKUP_FUNCTION_ID}/executions
//   JSON {"body": "<JSON text>", "async": false}; the body text is
//   {"shareToken": "<token>", "password": "<as typed>"} ("password" left out
//   when none). `Functions.createExecution` sends exactly this.
//   The answer is the SDK's Execution model (201) with status "completed",
//   responseStatusCode 200 and responseBody = JSON text:
//     {"success": true, "sharedPDF": <SharedPDF view>, "vpdfUrl":
//      "{endpoint}/storage/buckets/{bucket}/files/{fileId}/view?project={project}&token={token}"}
//     {"success": false, "errorType": "SHARE_NOT_FOUND"}
//     {"success": false, "errorType": "SHARE_EXPIRED", "expiresAt": "<ISO text>"}
//     {"success": false, "errorType": "PASSWORD_REQUIRED" | "INVALID_PASSWORD"}
//     {"success": false, "errorType": "DOWNLOAD_LIMIT_EXCEEDED", "downloadCount": n,
//      "maxDownloads": max}
//   A body that is not such a request answers responseStatusCode 400 and
//   {"success": false, "error": "<text>"} (no errorType).
//   {endpoint} is the address the request came in on ("http://<Host>/v1").
//   The view token lives a few minutes; the file view answers with
//   credentialed CORS for the allowed origins. Records are never listed,
//   read or updated by clients, and no answer carries password_hash or
//   password_salt.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "settings.h"
#include "store.h"

namespace vantir::services::backend {

// PBKDF2-HMAC-SHA-256 of the password's UTF-8 bytes with the salt text's
// UTF-8 bytes as salt, 100,000 iterations, 32 bytes, as lowercase hex.
std::string password_hash_hex(const std::string& password, const std::string& salt_text);

// Removes leading and trailing white space as the web page's trim() does
// (ASCII blanks, no-break spaces, Unicode space separators, line and paragraph
// separators, the byte-order mark). Input is UTF-8.
std::string trim_like_js(const std::string& text);

struct LookupRequest {
  std::string token;
  std::optional<std::string> password;
};

// Parses the execution's body text; nullopt (with why) when it is not a lookup.
std::optional<LookupRequest> parse_lookup_body(const std::string& body, std::string& why);

// Runs the checks in order and answers the response body's JSON.
nlohmann::json run_share_lookup(ShareStore& store, const BackendSettings& settings,
                                const LookupRequest& request, const std::string& endpoint);

}  // namespace vantir::services::backend

/*
 * Reads a lookup request and decides whether a share may be opened. The checks run from existence
 * through expiry and password to the opening limit, and the first that fails gives the answer. The
 * opening is counted last, so an expired share or a wrong password does not use one up. A
 * successful lookup issues a view token for the file and puts it in the link that is returned.
 */
#include "share_lookup.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "lib/encoding/json_text.h"
#include "share_record.h"

namespace vantir::services::backend {
using nlohmann::json;

namespace {

// Length of a white-space code point at s[i] (UTF-8), 0 when none.
size_t space_at(const std::string& s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c == 0xc2 && i + 1 < s.size() && b(i + 1) == 0xa0) return 2;  // U+00A0
  // No three-byte space fits in what is left, and the lines below read two bytes ahead.
  if (i + 2 >= s.size()) return 0;
  // The bytes e2 80 89 give 2 << 12 | 0 << 6 | 9 = 0x2009, a thin space.
  const unsigned cp3 = (c & 0x0fu) << 12 | (b(i + 1) & 0x3fu) << 6 | (b(i + 2) & 0x3fu);
  if ((c & 0xf0) != 0xe0 || (b(i + 1) & 0xc0) != 0x80 || (b(i + 2) & 0xc0) != 0x80) return 0;
  if (cp3 == 0x1680 || (cp3 >= 0x2000 && cp3 <= 0x200a) || cp3 == 0x2028 || cp3 == 0x2029 ||
      cp3 == 0x202f || cp3 == 0x205f || cp3 == 0x3000 || cp3 == 0xfeff) {
    return 3;
  }
  return 0;
}

// Escapes a value byte by byte for use in a path or query, so a slash or & in it cannot change the
// link's structure.
std::string encode_component(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

json refusal(const char* type) { return {{"success", false}, {"errorType", type}}; }

bool text_field(const json& record, const char* key, std::string& out) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

// The salt is used as the bytes of its text and not decoded from hex. Rounds, digest and the 64
// lower-case digits must stay as they are, or hashes already stored would no longer match.
std::string password_hash_hex(const std::string& password, const std::string& salt_text) {
  unsigned char out[32];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt_text.data()),
                    static_cast<int>(salt_text.size()), 100000, EVP_sha256(), sizeof out, out);
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned char c : out) {
    text.push_back(hex[c >> 4]);
    text.push_back(hex[c & 15]);
  }
  return text;
}

std::string trim_like_js(const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t n = space_at(text, start);
    if (!n) break;
    start += n;
  }
  size_t end = text.size();
  while (end > start) {
    // Step back over one code point and test it.
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(text[k]) & 0xc0) == 0x80) --k;
    // The space must reach exactly to the end. A blank followed by a stray continuation byte has
    // length 1 where 2 is needed, so trimming stops there.
    if (space_at(text, k) != end - k) break;
    end = k;
  }
  return text.substr(start, end - start);
}

std::optional<LookupRequest> parse_lookup_body(const std::string& body, std::string& why) {
  json parsed = read_json(body);
  if (parsed.is_discarded() || !parsed.is_object()) {
    why = "the request body is not a JSON object";
    return std::nullopt;
  }
  auto token = parsed.find("shareToken");
  if (token == parsed.end() || !token->is_string()) {
    why = "shareToken is missing";
    return std::nullopt;
  }
  LookupRequest request{token->get<std::string>(), std::nullopt};
  // A null password counts as none given, so the share itself decides whether one is required.
  if (auto pw = parsed.find("password"); pw != parsed.end() && !pw->is_null()) {
    if (!pw->is_string()) {
      why = "password must be a text";
      return std::nullopt;
    }
    request.password = pw->get<std::string>();
  }
  return request;
}

json run_share_lookup(ShareStore& store, const BackendSettings& settings,
                      const LookupRequest& request, const std::string& endpoint) {
  // 1. Existence and public access.
  std::optional<ShareRow> row = store.share_by_token(request.token);
  // Only the JSON value true opens a share; 1 or "true" does not. An unknown token and a share
  // that is not public get the same answer.
  if (!row || !row->data.contains("is_public") || row->data["is_public"] != true) {
    return refusal("SHARE_NOT_FOUND");
  }
  const json& record = row->data;

  // 2. Expiry.
  std::string expires_at;
  if (text_field(record, "expires_at", expires_at)) {
    auto expiry = parse_iso_time(expires_at);
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A date that cannot be parsed closes the share. A record without a text in expires_at does
    // not expire.
    if (!expiry || now > *expiry) {
      json answer = refusal("SHARE_EXPIRED");
      answer["expiresAt"] = expires_at;
      return answer;
    }
  }

  // 3. Password, only when both hash and salt are stored.
  std::string hash, salt;
  if (text_field(record, "password_hash", hash) && text_field(record, "password_salt", salt)) {
    // A password of blanks alone is empty after trimming and counts as not given.
    const std::string given = trim_like_js(request.password.value_or(""));
    if (given.empty()) return refusal("PASSWORD_REQUIRED");
    const std::string derived = password_hash_hex(given, salt);
    // CRYPTO_memcmp needs equal lengths, hence the size test first; its running time does not show
    // how many characters matched.
    if (derived.size() != hash.size() ||
        CRYPTO_memcmp(derived.data(), hash.data(), hash.size()) != 0) {
      return refusal("INVALID_PASSWORD");
    }
  }

  // 4 and 5. Opening limit, tested and raised in one step.
  const int64_t max =
      record.contains("max_downloads") && record["max_downloads"].is_number_integer()
          ? record["max_downloads"].get<int64_t>()
          : 0;
  // Testing and counting in a single store call keeps two simultaneous lookups from both taking
  // the last opening. The max read above only fills the refusal.
  RaiseResult raised = store.raise_count(row->doc_id);
  if (!raised.admitted) {
    json answer = refusal("DOWNLOAD_LIMIT_EXCEEDED");
    answer["downloadCount"] = raised.count;
    answer["maxDownloads"] = max;
    return answer;
  }

  // 6. The view and the file's address with a short-lived token.
  const std::string file_id = record.value("file_id", "");
  // The token is issued for this file id, and view_file checks the two together.
  const std::string token = store.issue_view_token(file_id, settings.view_token_ttl);
  return {
      {"success", true},
      {"sharedPDF", shared_pdf_view(row->doc_id, request.token, record, raised.count)},
      {"vpdfUrl", endpoint + "/storage/buckets/" + encode_component(settings.bucket_id) +
                      "/files/" + encode_component(file_id) +
                      "/view?project=" + encode_component(settings.project_id) + "&token=" + token},
  };
}

}  // namespace vantir::services::backend

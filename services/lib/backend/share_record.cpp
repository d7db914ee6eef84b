/*
 * Checks a share record sent for creation and turns a stored one into the reduced JSON a viewer
 * gets. One table of attribute names, kinds and required flags drives the generic checks;
 * validate_share_record then adds the rules that a kind cannot express, such as hex lengths, and
 * leaves the expiry to parse_iso_time. The generic pass has to come first, because the later reads
 * assume the right types. shared_pdf_view does not rely on those checks and falls back to a
 * default where a value is absent or of another type. Nothing is kept between calls except
 * constant tables.
 */
#include "share_record.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <regex>

namespace vantir::services::backend {
using nlohmann::json;

namespace {

enum class Kind { kText, kInteger, kBoolean, kTextList };

struct Field {
  Kind kind;
  bool required;
};

// A name that is not listed here is refused as unknown, so a new attribute needs an entry before a
// client can send it. The map is sorted by name, which also settles which error is reported first
// when several attributes are wrong.
const std::map<std::string, Field>& record_fields() {
  static const std::map<std::string, Field> fields = {
      {"filename", {Kind::kText, true}},          {"file_id", {Kind::kText, true}},
      {"original_filename", {Kind::kText, true}}, {"file_size", {Kind::kInteger, true}},
      {"mime_type", {Kind::kText, true}},         {"page_count", {Kind::kInteger, true}},
      {"share_token", {Kind::kText, true}},       {"uploaded_at", {Kind::kText, true}},
      {"uploaded_by", {Kind::kText, true}},       {"is_public", {Kind::kBoolean, true}},
      {"description", {Kind::kText, true}},       {"tags", {Kind::kTextList, true}},
      {"password_hash", {Kind::kText, false}},    {"password_salt", {Kind::kText, false}},
      {"expires_at", {Kind::kText, false}},       {"max_downloads", {Kind::kInteger, false}},
      {"view_only", {Kind::kBoolean, true}},      {"allow_downloading", {Kind::kBoolean, true}},
      {"download_count", {Kind::kInteger, true}},
  };
  return fields;
}

bool has_kind(const json& v, Kind kind) {
  switch (kind) {
    case Kind::kText:
      return v.is_string();
    case Kind::kInteger:
      // Holds for signed and unsigned integers but not for 3.0, which the JSON library keeps as a
      // float.
      return v.is_number_integer();
    case Kind::kBoolean:
      return v.is_boolean();
    case Kind::kTextList:
      // An empty list passes; a single item of another type fails the whole list.
      if (!v.is_array()) return false;
      for (const auto& item : v) {
        if (!item.is_string()) return false;
      }
      return true;
  }
  return false;
}

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::kText:
      return "a text";
    case Kind::kInteger:
      return "an integer";
    case Kind::kBoolean:
      return "a boolean";
    case Kind::kTextList:
      return "a list of texts";
  }
  return "";
}

bool lower_hex(const std::string& s, size_t length) {
  if (s.size() != length) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Counts days from 1970-01-01 in the Gregorian calendar, negative before it. The year is taken to
// begin in March, so that a leap day falls at its end, and whole 400-year eras have 146097 days.
// For 2026-01-02 the year becomes 2025, era 5, yoe 25, doy 307 and doe 9438, which gives 730485 +
// 9438 - 719468 = 20455.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The -3 wraps around in unsigned arithmetic and the sum wraps back, so March gives 0 and
  // January gives 10.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

// The result is in UTC: 2026-01-02T03:04:05Z gives 20455 * 86400 + 11045 = 1767323045, and the
// same text with +02:00 instead of Z gives 7200 less.
std::optional<double> parse_iso_time(std::string_view text) {
  static const std::regex form(
      R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(\.\d{1,9})?)?(Z|[+-]\d{2}:\d{2})$)");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(text.begin(), text.end(), m, form)) return std::nullopt;
  // Seconds may be left out of the text; a group that did not match counts as 0.
  auto num = [&](int i) { return m[i].matched ? std::stoi(m[i].str()) : 0; };
  const int year = num(1), month = num(2), day = num(3), hour = num(4), minute = num(5),
            second = num(6);
  static const int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > month_days[month - 1] || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  double seconds = static_cast<double>(days_from_civil(year, month, day)) * 86400.0 +
                   hour * 3600.0 + minute * 60.0 + second;
  if (m[7].matched) seconds += std::stod("0" + m[7].str());
  const std::string zone = m[8].str();
  if (zone != "Z") {
    const int sign = zone[0] == '-' ? -1 : 1;
    const int zh = std::stoi(zone.substr(1, 2)), zm = std::stoi(zone.substr(4, 2));
    if (zh > 23 || zm > 59) return std::nullopt;
    // Clocks in a zone ahead of UTC show a later time for the same instant, so a positive offset
    // is subtracted.
    seconds -= sign * (zh * 3600.0 + zm * 60.0);
  }
  return seconds;
}

std::string validate_share_record(const json& data) {
  if (!data.is_object()) return "the record must be an object";
  for (const auto& [name, value] : data.items()) {
    if (!record_fields().count(name)) return "Unknown attribute: \"" + name + "\"";
  }
  for (const auto& [name, field] : record_fields()) {
    auto it = data.find(name);
    // Null counts as absent: refused for a required attribute, accepted for an optional one. That
    // is why the checks below test optional attributes for null again before they call get.
    if (it == data.end() || it->is_null()) {
      if (field.required) return "Missing required attribute \"" + name + "\"";
      continue;
    }
    if (!has_kind(*it, field.kind)) {
      return "Attribute \"" + name + "\" has invalid type. Value must be " + kind_name(field.kind);
    }
  }
  // From here on the required attributes are known to be present and of the right kind.
  if (!lower_hex(data["share_token"].get<std::string>(), 20)) {
    return "Attribute \"share_token\" must be 20 lowercase hexadecimal characters";
  }
  const bool has_hash = data.contains("password_hash") && !data["password_hash"].is_null();
  const bool has_salt = data.contains("password_salt") && !data["password_salt"].is_null();
  if (has_hash != has_salt) return "\"password_hash\" and \"password_salt\" go together";
  if (has_hash && !lower_hex(data["password_hash"].get<std::string>(), 64)) {
    return "Attribute \"password_hash\" must be 64 lowercase hexadecimal characters";
  }
  if (has_salt && !lower_hex(data["password_salt"].get<std::string>(), 32)) {
    return "Attribute \"password_salt\" must be 32 lowercase hexadecimal characters";
  }
  if (data.contains("expires_at") && !data["expires_at"].is_null() &&
      !parse_iso_time(data["expires_at"].get<std::string>())) {
    return "Attribute \"expires_at\" must be an ISO 8601 date and time";
  }
  if (data.contains("max_downloads") && !data["max_downloads"].is_null() &&
      data["max_downloads"].get<int64_t>() <= 0) {
    return "Attribute \"max_downloads\" must be greater than 0 when present";
  }
  // The store starts its own counter at 0, so any other number in the record would contradict it.
  if (data["download_count"].get<int64_t>() != 0) {
    return "Attribute \"download_count\" must start at 0";
  }
  if (data["file_size"].get<int64_t>() < 0 || data["page_count"].get<int64_t>() < 0) {
    return "\"file_size\" and \"page_count\" cannot be negative";
  }
  return "";
}

// The count is a parameter because the number inside the record stays at its creation value while
// the store counts in a separate column. Values are picked by name, so a new record attribute
// stays out of the view until it is added here.
json shared_pdf_view(const std::string& doc_id, const std::string& token, const json& record,
                     int64_t download_count) {
  auto text_or = [&](const char* key) -> std::optional<std::string> {
    auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto bool_or = [&](const char* key, bool fallback) {
    auto it = record.find(key);
    return it != record.end() && it->is_boolean() ? it->get<bool>() : fallback;
  };
  auto int_or = [&](const char* key, int64_t fallback) {
    auto it = record.find(key);
    return it != record.end() && it->is_number_integer() ? it->get<int64_t>() : fallback;
  };
  std::string name = text_or("original_filename").value_or("");
  if (name.empty()) name = text_or("filename").value_or("");
  bool annotated = false;
  if (auto tags = record.find("tags"); tags != record.end() && tags->is_array()) {
    // An item that is not a text compares unequal and is passed over.
    for (const auto& tag : *tags) annotated = annotated || tag == "annotated";
  }
  json view = {
      {"$id", doc_id},
      {"shareId", token},
      {"originalFileName", name},
      {"pdfStorageId", text_or("file_id").value_or("")},
      {"createdAt", text_or("uploaded_at").value_or("")},
      {"isPublic", bool_or("is_public", false)},
      {"downloadCount", download_count},
      {"viewOnly", bool_or("view_only", false)},
      {"allowDownloading", bool_or("allow_downloading", true)},
      {"metadata",
       {{"fileSize", int_or("file_size", 0)},
        {"pageCount", int_or("page_count", 1)},
        {"hasAnnotations", annotated}}},
  };
  // expiresAt and maxDownloads appear only when the record holds a value; a null is left out, not
  // passed on.
  if (auto expires = text_or("expires_at")) view["expiresAt"] = *expires;
  if (record.contains("max_downloads") && record["max_downloads"].is_number_integer()) {
    view["maxDownloads"] = record["max_downloads"];
  }
  return view;
}

}  // namespace vantir::services::backend

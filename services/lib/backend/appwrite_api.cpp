/*
 * Answers the backend's REST calls out of a ShareStore. A request passes the origin check, the
 * preflight answer and the project check, and its path segments then pick the upload, view,
 * document or execution handler. The handlers check their input before the store is changed and
 * turn the store's result into an SDK-shaped answer. Sharing takes its steps in order: a file is
 * uploaded, whole or in chunks, a document then names it, and an execution looks the share up and
 * returns a link whose token the view demands. The routes share one Backend, whose own thread
 * clears out abandoned uploads.
 */
#include "appwrite_api.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <regex>
#include <thread>

#include "lib/encoding/json_text.h"
#include "lib/http/cors.h"
#include "lib/http/file_response.h"
#include "lib/http/media_types.h"
#include "share_lookup.h"
#include "share_record.h"
#include "store.h"

namespace vantir::services::backend {
namespace fs = std::filesystem;
using nlohmann::json;

// The route handlers and the sweeper thread call the same store. mutex_ guards stopping_ alone;
// calls into the store are made without it.
class Backend {
 public:
  Backend(BackendSettings settings, std::unique_ptr<ShareStore> store, fs::path temp_dir)
      : settings(std::move(settings)), store(std::move(store)), temp_dir_(std::move(temp_dir)) {
    // The parameters shadow the members and are already moved from here, so the body has to go
    // through this->.
    this->store->set_upload_idle_limit(
        std::chrono::ceil<std::chrono::seconds>(this->settings.stale_upload_after));
    // Started last, once the store and the members that the thread reads are in place.
    sweeper_ = std::thread([this] { sweep_until_stopped(); });
  }
  ~Backend() {
    {
      // The flag changes under the lock; otherwise the sweeper could find it false, miss the
      // notify and then sleep a whole period.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    // The order matters: the thread uses the store, so it must have ended before the store goes,
    // and the store goes before its folder is deleted. A sweep that is under way is waited for.
    sweeper_.join();
    store.reset();
    // temp_dir_ is empty when the settings named a data folder, and that folder is kept. The error
    // code overload stops a failed removal from throwing out of the destructor.
    if (!temp_dir_.empty()) {
      std::error_code ec;
      fs::remove_all(temp_dir_, ec);
    }
  }
  BackendSettings settings;
  std::unique_ptr<ShareStore> store;

 private:
  // Parts of uploads that never finish are removed once they were left
  // alone for settings.stale_upload_after (looked at a few times per
  // period, at least once a minute).
  void sweep_until_stopped() {
    // With the default of 10 minutes a quarter is 150 s, which is cut to one minute. A limit of
    // 100 ms gives 25 ms, raised to 50 ms so that the loop does not spin.
    const auto period = std::clamp<std::chrono::milliseconds>(
        settings.stale_upload_after / 4, std::chrono::milliseconds(50), std::chrono::minutes(1));
    // Rounded up as in the constructor, so both hand the store the same limit, and it is not
    // shorter than the setting: 1500 ms becomes 2 s.
    const auto idle_for = std::chrono::ceil<std::chrono::seconds>(settings.stale_upload_after);
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      // The lock is let go during the sweep, so that the destructor can set stopping_ while the
      // store is busy.
      lock.unlock();
      store->remove_stale_uploads(idle_for);
      lock.lock();
      // The predicate is also tested before the wait begins, so a stop asked for during the sweep
      // ends the loop without another period.
      wake_.wait_for(lock, period, [&] { return stopping_; });
    }
  }

  fs::path temp_dir_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread sweeper_;
};

namespace {

constexpr const char* kVersion = "1.8.0";

// dump() throws on text that is not valid UTF-8, so strings from a request must be checked before
// they get here, as upload_file does with clean_text.
void send_json(Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Answers calls whose path has a known shape but whose method or depth is not offered, and views
// whose token does not open the file.
void refuse_access(Response& res) {
  send_error(res, 401, "user_unauthorized",
             "The current user is not authorized to perform the requested action.");
}

void route_not_found(Response& res) {
  send_error(res, 404, "general_route_not_found", "The requested route was not found.");
}

// The text must match exactly. With local port 8080 both loopback names pass with http and :8080;
// another port, or https, needs its own entry in allowed_origins.
bool origin_allowed(const Backend& b, const Request& req, const std::string& origin) {
  const std::string port = std::to_string(req.local_port);
  if (origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port) return true;
  for (const auto& allowed : b.settings.allowed_origins) {
    if (origin == allowed) return true;
  }
  return false;
}

// Credentialed CORS for an allowed origin. False when the request comes from
// a page origin that may not call the backend.
bool apply_cors(const Backend& b, const Request& req, Response& res) {
  // Browsers leave Origin out of ordinary same-origin GETs and other clients need not send it, so
  // a request without it goes on.
  if (!req.has_header("Origin")) return true;
  const std::string origin = req.get_header_value("Origin");
  // Set before the check, so that a refusal also tells caches that the answer depends on the
  // origin.
  res.set_header("Vary", "Origin");
  if (!origin_allowed(b, req, origin)) return false;
  // The origin is echoed because browsers do not accept the wildcard * for calls with credentials.
  res.set_header("Access-Control-Allow-Origin", origin);
  res.set_header("Access-Control-Allow-Credentials", "true");
  res.set_header("Access-Control-Expose-Headers",
                 "Content-Range, Content-Length, X-Appwrite-Warning");
  return true;
}

// Relies on apply_cors having run: its Allow-Origin header shows that an allowed page is asking.
// An OPTIONS request without Origin gets a bare 204.
void answer_options(const Request& req, Response& res) {
  res.status = 204;
  if (!res.has_header("Access-Control-Allow-Origin")) return;
  res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  // The wanted names are echoed, since on calls with credentials a * would count as a literal
  // header name and not as a wildcard.
  const std::string wanted = req.get_header_value("Access-Control-Request-Headers");
  if (!wanted.empty()) res.set_header("Access-Control-Allow-Headers", wanted);
  if (req.get_header_value("Access-Control-Request-Private-Network") == "true") {
    res.set_header("Access-Control-Allow-Private-Network", "true");
  }
  res.set_header("Access-Control-Max-Age", "600");
}

// The "$id" matters to a client that asked for unique(): later chunks must carry the id that was
// made for the first one.
json file_model(const StoredFile& f) {
  return {{"$id", f.id},
          {"bucketId", f.bucket},
          {"$createdAt", f.created_at},
          {"$updatedAt", f.updated_at},
          {"$permissions", json::array()},
          {"name", f.name},
          {"signature", ""},
          {"mimeType", f.mime},
          {"sizeOriginal", f.size},
          {"chunksTotal", f.chunks_total},
          {"chunksUploaded", f.chunks_uploaded}};
}

// A new id as the SDK makes them: seconds and milliseconds in hex, then
// random hex digits.
std::string new_id() {
  // For 1700000000123 ms the seconds give 6553f100 and the 123 ms give 0007b. With at most seven
  // random digits behind these 13 the id has up to 20 characters, within the limit of 36.
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llx%05llx", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned long long>(ms % 1000));
  return std::string(buf) + random_hex(4).substr(0, 7);
}

// from_chars takes no leading space or plus sign and stops at the first foreign character, so the
// end test refuses "12a". A number beyond the int64 range is reported through ec and does not
// wrap.
bool parse_int64(std::string_view s, int64_t& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

// "bytes <start>-<end>/<size>"
bool parse_content_range(const std::string& header, int64_t& start, int64_t& end, int64_t& size) {
  static const std::regex form(R"(^bytes (\d+)-(\d+)/(\d+)$)");
  std::smatch m;
  if (!std::regex_match(header, m, form)) return false;
  // The end is inclusive: "bytes 0-5242879/7000000" stands for 5242880 bytes of a file of 7000000.
  // As the end must lie below the size, an empty file cannot be written this way. After a failure
  // the outputs may be partly set, so callers must not use them.
  return parse_int64(m[1].str(), start) && parse_int64(m[2].str(), end) &&
         parse_int64(m[3].str(), size) && start <= end && end < size;
}

// Well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF) without control characters: what a name or type must be to be
// stored and answered in JSON.
bool clean_text(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f) return false;
      ++i;
      continue;
    }
    size_t extra = 0;
    uint32_t cp = 0;
    // The lead byte sets how many bytes follow and gives the top bits. 0xc0 and 0xc1 could begin
    // only overlong forms and 0xf5 upwards would pass U+10FFFF, so they end in the refusal below,
    // as does a stray continuation byte.
    if (c >= 0xc2 && c <= 0xdf) {
      extra = 1;
      cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      extra = 2;
      cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused here, before the loop could read past
    // it.
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      // Each following byte adds six bits: c3 a9 starts with 3 and becomes 3 * 64 + 0x29 = 0xe9.
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Correctly marked bytes can still spell a forbidden value: e0 80 af gives 0x2f, which belongs
    // in one byte, and ed a0 80 gives the surrogate 0xd800.
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10ffff))) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

bool is_pdf_type(const std::string& mime) {
  // Parameters are cut off and case is ignored, so "Application/PDF ; x=1" counts as a PDF.
  // Without a semicolon find() gives npos and substr keeps the whole text.
  std::string base = mime.substr(0, mime.find(';'));
  while (!base.empty() && (base.back() == ' ' || base.back() == '\t')) base.pop_back();
  for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return base == "application/pdf";
}

// RFC 8187 form of a file name for Content-Disposition.
std::string disposition_name(const std::string& name) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "UTF-8''";
  // Works byte by byte, so a character outside ASCII becomes several escapes: "ü.pdf" turns into
  // UTF-8''%C3%BC.pdf. Quotes, spaces and line breaks are escaped too and cannot end the header
  // value early.
  for (unsigned char c : name) {
    if (std::isalnum(c) || std::strchr("!#$&+-.^_`|~", c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

bool permissions_given(const Request& req) {
  for (const auto& [name, item] : req.files) {
    // Compares the beginning of the name, so indexed form fields such as "permissions[0]" are
    // found as well.
    if (name.rfind("permissions", 0) == 0) return true;
  }
  return false;
}

// Handles a whole file and a single chunk alike. The checks run before put_chunk, so a refused
// request leaves nothing in the store.
void upload_file(Backend& b, const Request& req, Response& res) {
  if (!req.is_multipart_form_data() || !req.has_file("file")) {
    return send_error(res, 400, "storage_invalid_file", "The uploaded file is missing.");
  }
  if (permissions_given(req)) {
    return send_error(res, 400, "general_argument_invalid",
                      "Permissions cannot be set on shared files.");
  }
  // The header wins over the form field, so a later chunk joins the upload it names. "unique()" is
  // replaced before valid_id sees it, because its brackets are not valid in an id.
  std::string id = req.get_header_value("x-appwrite-id");
  if (id.empty()) id = req.get_file_value("fileId").content;
  if (id == "unique()") id = new_id();
  if (!valid_id(id)) {
    return send_error(res, 400, "general_argument_invalid",
                      "Invalid `fileId` param: Parameter must contain at most 36 chars. Valid "
                      "chars are a-z, A-Z, 0-9, period, hyphen, and underscore. Can't start with "
                      "a special char");
  }
  const auto part = req.get_file_value("file");
  // Without a content-range the part is the whole file: it starts at 0 and its own length is the
  // total.
  int64_t start = 0, end = 0, total = static_cast<int64_t>(part.content.size());
  if (req.has_header("content-range")) {
    // The stated range must cover exactly the bytes sent. A last chunk "bytes
    // 5242880-6999999/7000000" therefore has to bring 1757120 + 0 further bytes, no more and no
    // fewer.
    if (!parse_content_range(req.get_header_value("content-range"), start, end, total) ||
        end - start + 1 != static_cast<int64_t>(part.content.size())) {
      return send_error(res, 416, "storage_invalid_content_range", "The content range is invalid.");
    }
  }
  // The total stated for the whole file is tested, so an oversized upload is already refused at
  // its first chunk.
  if (total > static_cast<int64_t>(b.settings.max_file_bytes)) {
    return send_error(res, 400, "storage_invalid_file_size",
                      "The file is larger than the bucket allows.");
  }
  // Refused before anything is stored: a name or type that cannot be
  // answered in JSON would otherwise be stored and then fail the answer.
  if (!clean_text(part.filename) || !clean_text(part.content_type)) {
    return send_error(res, 400, "storage_invalid_file",
                      "The file name or type is not valid UTF-8 text.");
  }
  std::string name = part.filename.empty() ? id : part.filename;
  std::string mime = part.content_type.empty() ? "application/octet-stream" : part.content_type;
  // The SDK sends each chunk of a large file as a slice without a type: the
  // name tells what the file is.
  if (req.has_header("content-range") && mime == "application/octet-stream") {
    mime = media_type_for(name);
  }
  StoredFile stored;
  // A stored chunk is answered with 201 and the file's current state, whether or not others are
  // still to come. An id in use and an id with another upload under way share the same status and
  // type and differ in the message.
  switch (b.store->put_chunk(b.settings.bucket_id, id, name, mime, start, total, part.content,
                             stored)) {
    case StoreError::kNone:
      return send_json(res, 201, file_model(stored));
    case StoreError::kConflict:
      return send_error(res, 409, "storage_file_already_exists",
                        "A storage file with the requested ID already exists.");
    case StoreError::kBadRange:
      return send_error(res, 416, "storage_invalid_content_range",
                        "The content range does not fit the upload.");
    case StoreError::kOtherUpload:
      return send_error(res, 409, "storage_file_already_exists",
                        "An upload of another file is under way with the requested ID.");
    default:
      return send_error(res, 500, "general_unknown", "The file could not be stored.");
  }
}

void view_file(Backend& b, const std::string& file_id, const Request& req, Response& res) {
  const std::string token = req.get_param_value("token");
  // The token is tested before the file is looked up, so a caller without a fitting token gets the
  // same 401 whether or not the file exists.
  if (!b.store->view_token_opens(token, file_id)) return refuse_access(res);
  auto file = b.store->file(b.settings.bucket_id, file_id);
  // An upload that still lacks chunks is reported as not found, so half a file is not handed out.
  if (!file || !file->complete()) {
    return send_error(res, 404, "storage_file_not_found", "The requested file could not be found.");
  }
  if (!send_file(req, res, b.store->file_path(file_id))) {
    return send_error(res, 404, "storage_file_not_found", "The requested file could not be found.");
  }
  // One of each: dispatch() and send_file() set their own.
  res.headers.erase("Cache-Control");
  // set_header adds a line and does not replace one, hence the erase before it.
  res.set_header("Cache-Control", "private, no-store");
  // When send_file has set an error status, its type is left alone, because shape_error later
  // reads Content-Type to see whether the answer is already in the SDK's shape.
  if (res.status < 400) {
    // The file is served on the app's own origin: nothing in it may run
    // there. A PDF is shown; anything else (HTML, SVG, script) is only ever
    // downloaded, as bytes no browser runs or sniffs (a script element of a
    // page refuses them too), and no view gets script or the origin.
    const bool pdf = is_pdf_type(file->mime);
    // The type sent comes from this two-way choice, not from send_file or from the text the
    // uploader gave.
    res.headers.erase("Content-Type");
    res.set_header("Content-Type", pdf ? "application/pdf" : "application/octet-stream");
    // (X-Content-Type-Options: nosniff comes with every answer of the router.)
    res.set_header("Content-Security-Policy", "sandbox");
    if (!pdf)
      res.set_header("Content-Disposition",
                     "attachment; filename*=" + disposition_name(file->name));
  }
}

// A JSON body's optional field of the wanted kind. False (with an SDK
// error answered) when it is there with another kind; null counts as absent.
bool optional_field(Response& res, const json& body, const char* name, json::value_t kind,
                    const char* kind_text, const json*& out) {
  // The result points into body, so body must outlive it and the field must not be moved or
  // changed while the pointer is in use.
  out = nullptr;
  auto it = body.find(name);
  if (it == body.end() || it->is_null()) return true;
  const bool matches =
      it->type() == kind || (kind == json::value_t::number_integer && it->is_number_integer());
  // The JSON library keeps non-negative integers under a separate unsigned type, so comparing
  // types alone would refuse 5 where an integer is wanted.
  if (!matches) {
    send_error(res, 400, "general_argument_invalid",
               std::string("Invalid `") + name + "` param: Value must be " + kind_text);
    return false;
  }
  out = &*it;
  return true;
}

// Turns a share record into a stored document. The file it names must already be uploaded in full,
// and create_share reports the cases where it is not.
void create_document(Backend& b, const Request& req, Response& res) {
  json body = read_json(req.body);
  if (body.is_discarded() || !body.is_object()) {
    return send_error(res, 400, "general_argument_invalid", "The request body is not JSON.");
  }
  const json* permissions = nullptr;
  if (!optional_field(res, body, "permissions", json::value_t::array, "a valid array",
                      permissions)) {
    return;
  }
  // An empty list asks for nothing and is let through.
  if (permissions && !permissions->empty()) {
    return send_error(res, 400, "general_argument_invalid",
                      "Permissions cannot be set on share records.");
  }
  const json* id_field = nullptr;
  if (!optional_field(res, body, "documentId", json::value_t::string, "a valid string", id_field)) {
    return;
  }
  // Copied out of body here; an absent id goes on to valid_id as empty text.
  std::string doc_id = id_field ? id_field->get<std::string>() : std::string();
  if (doc_id == "unique()") doc_id = new_id();
  if (!valid_id(doc_id)) {
    return send_error(res, 400, "general_argument_invalid", "Invalid `documentId` param.");
  }
  json data;
  if (auto it = body.find("data"); it != body.end()) data = std::move(*it);
  // The record may come as an object or as a string that holds JSON; both end up as the same
  // value. Absent data stays null and is left to validate_share_record to judge.
  if (data.is_string()) data = read_json(data.get_ref<const std::string&>());
  std::string why = validate_share_record(data);
  // get<std::string>() throws on another kind of value, so this test must stay behind the
  // validation and run only when that found nothing wrong.
  if (why.empty() && !valid_id(data["file_id"].get<std::string>()))
    why = "file_id is not a file id";
  if (!why.empty()) {
    return send_error(res, 400, "document_invalid_structure", "Invalid document structure: " + why);
  }
  std::string created_at;
  switch (b.store->create_share(b.settings.bucket_id, doc_id, data, created_at)) {
    case StoreError::kNone:
      break;
    case StoreError::kNotFound:
      return send_error(res, 400, "document_invalid_structure",
                        "Invalid document structure: the file of \"file_id\" does not exist.");
    case StoreError::kFileIncomplete: {
      // The upload ended without some of its chunks: say which.
      std::string numbers;
      for (int n : b.store->missing_chunks(data["file_id"].get<std::string>())) {
        numbers += (numbers.empty() ? "" : ", ") + std::to_string(n);
      }
      // A comma in the list means more than one number: 2 and 5 give "chunks 2, 5.", a single 2
      // gives "chunk 2.".
      return send_error(res, 400, "storage_file_incomplete",
                        "Invalid document structure: the upload of \"file_id\" is missing chunk" +
                            std::string(numbers.find(',') == std::string::npos ? " " : "s ") +
                            numbers + ".");
    }
    case StoreError::kFileTaken:
      return send_error(res, 409, "document_invalid_structure",
                        "Invalid document structure: the file of \"file_id\" belongs to another "
                        "share.");
    case StoreError::kConflict:
      return send_error(res, 409, "document_already_exists",
                        "Document with the requested ID or share token already exists.");
    default:
      return send_error(res, 500, "general_unknown", "The document could not be stored.");
  }
  // A copy of the record as sent is turned into the answer; erasing a key that is not there does
  // nothing.
  json answer = data;
  // The creator sent them; no answer of the backend ever carries them.
  answer.erase("password_hash");
  answer.erase("password_salt");
  answer["$id"] = doc_id;
  answer["$collectionId"] = b.settings.collection_id;
  answer["$databaseId"] = b.settings.database_id;
  answer["$createdAt"] = created_at;
  answer["$updatedAt"] = created_at;
  answer["$permissions"] = json::array();
  send_json(res, 201, answer);
}

// Runs the lookup within the request and wraps its outcome as a finished execution. The HTTP
// status is 201 even when the lookup refuses; the outcome is found in responseStatusCode and
// responseBody.
void create_execution(Backend& b, const Request& req, Response& res) {
  const auto started = std::chrono::steady_clock::now();
  // An empty request is read as an empty object, so it fails later as a lookup without a token and
  // not as malformed JSON.
  json body = read_json(req.body.empty() ? "{}" : req.body);
  if (body.is_discarded() || !body.is_object()) {
    return send_error(res, 400, "general_argument_invalid", "The request body is not JSON.");
  }
  const json *text_field = nullptr, *async = nullptr, *method = nullptr, *path = nullptr,
             *headers = nullptr;
  // The chain stops at the first field of a wrong kind, so one error is written and the handler
  // must return without touching res.
  if (!optional_field(res, body, "body", json::value_t::string, "a valid string", text_field) ||
      !optional_field(res, body, "async", json::value_t::boolean, "a valid boolean", async) ||
      !optional_field(res, body, "method", json::value_t::string, "a valid string", method) ||
      !optional_field(res, body, "path", json::value_t::string, "a valid string", path) ||
      !optional_field(res, body, "headers", json::value_t::object, "a valid object", headers)) {
    return;
  }
  if (async && async->get<bool>()) {
    return send_error(res, 400, "general_argument_invalid",
                      "This function runs synchronously only.");
  }
  const std::string text = text_field ? text_field->get<std::string>() : std::string();
  std::string why;
  int status = 200;
  json answer;
  // Only an unreadable lookup body gives 400 inside the execution. Refusals such as a wrong
  // password keep 200 and are told apart by errorType.
  if (auto lookup = parse_lookup_body(text, why)) {
    // The link is built on the host the client used, so it can be reached under the same name and
    // port.
    answer = run_share_lookup(*b.store, b.settings, *lookup, "http://" + request_host(req) + "/v1");
  } else {
    status = 400;
    answer = {{"success", false}, {"error", why}};
  }
  const std::string now = iso_now();
  // The lookup's answer is put in as text, so a client has to parse responseBody a second time.
  // Method and path are merely echoed and do not affect the lookup.
  send_json(res, 201,
            {{"$id", new_id()},
             {"$createdAt", now},
             {"$updatedAt", now},
             {"$permissions", json::array()},
             {"functionId", b.settings.lookup_function_id},
             {"deploymentId", "local"},
             {"trigger", "http"},
             {"status", "completed"},
             {"requestMethod", method ? method->get<std::string>() : std::string("POST")},
             {"requestPath", path ? path->get<std::string>() : std::string("/")},
             {"requestHeaders", json::array()},
             {"responseStatusCode", status},
             {"responseBody", answer.dump()},
             {"responseHeaders",
              json::array({{{"name", "content-type"}, {"value", "application/json"}}})},
             {"logs", ""},
             {"errors", ""},
             {"duration",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()}});
}

// The order of the tests is part of the behaviour: origin first, then preflight and ping, then the
// project, then the ids in the path.
void dispatch(Backend& b, const RouteRequest& rr, Response& res) {
  const auto& req = rr.req;
  res.set_header("Cache-Control", "no-store");
  if (!apply_cors(b, req, res)) {
    return send_error(res, 403, "general_unknown_origin",
                      "Invalid Origin. Register your new client as a new Web platform on your "
                      "project console dashboard");
  }
  // A preflight carries no project header, so it has to be answered before the project is tested.
  if (req.method == "OPTIONS") return answer_options(req, res);
  const auto& s = rr.rest;
  const std::string& m = req.method;
  const bool is_get = m == "GET" || m == "HEAD";

  if (s.size() == 1 && s[0] == "ping" && is_get) return send_text(res, 200, "Pong");

  // A link opened by the browser cannot add headers, so the project may also stand in the query,
  // where run_share_lookup puts it.
  std::string project = req.get_header_value("X-Appwrite-Project");
  if (project.empty()) project = req.get_param_value("project");
  if (project != b.settings.project_id) {
    return send_error(res, 404, "project_not_found",
                      "Project with the requested ID could not be found.");
  }

  // Four segments name the file list, five a file and six an action on it. What fits this depth
  // but is not offered gets 401; deeper paths get 404.
  if (s.size() >= 4 && s[0] == "storage" && s[1] == "buckets" && s[3] == "files") {
    if (s[2] != b.settings.bucket_id) {
      return send_error(res, 404, "storage_bucket_not_found",
                        "Storage bucket with the requested ID could not be found.");
    }
    if (s.size() == 4 && m == "POST") return upload_file(b, req, res);
    if (s.size() == 6 && s[5] == "view" && is_get) return view_file(b, s[4], req, res);
    if (s.size() <= 6) return refuse_access(res);
    return route_not_found(res);
  }
  // Five segments name the document list and six a single document; creating in the list is the
  // one call served.
  if (s.size() >= 5 && s[0] == "databases" && s[2] == "collections" && s[4] == "documents") {
    if (s[1] != b.settings.database_id) {
      return send_error(res, 404, "database_not_found", "Database not found.");
    }
    if (s[3] != b.settings.collection_id) {
      return send_error(res, 404, "collection_not_found",
                        "Collection with the requested ID could not be found.");
    }
    if (s.size() == 5 && m == "POST") return create_document(b, req, res);
    if (s.size() <= 6) return refuse_access(res);
    return route_not_found(res);
  }
  // Three segments name the executions of a function and four a single execution.
  if (s.size() >= 3 && s[0] == "functions" && s[2] == "executions") {
    if (s[1] != b.settings.lookup_function_id) {
      return send_error(res, 404, "function_not_found",
                        "Function with the requested ID could not be found.");
    }
    if (s.size() == 3 && m == "POST") return create_execution(b, req, res);
    if (s.size() <= 4) return refuse_access(res);
    return route_not_found(res);
  }
  route_not_found(res);
}

}  // namespace

void send_error(Response& res, int code, const std::string& type, const std::string& message) {
  send_json(res, code,
            {{"message", message}, {"code", code}, {"type", type}, {"version", kVersion}});
}

void shape_error(const Request& req, Response& res) {
  if (res.status < 400) return;
  // The server cuts any answer to the ranges left in the request; an error is sent whole.
  const_cast<Request&>(req).ranges.clear();
  // Errors written by send_error already have this type and keep their more exact message.
  if (res.get_header_value("Content-Type") == "application/json") return;
  // The answer is replaced whole: no length or type of the old one stays.
  res.headers.erase("Content-Type");
  res.headers.erase("Content-Length");
  // A file answer may have left a provider behind; cleared with its length so that the new JSON
  // text is what gets sent.
  res.content_provider = nullptr;
  res.content_length = 0;
  const int code = res.status;
  switch (code) {
    case 400:
      return send_error(res, code, "general_argument_invalid", "The request is malformed.");
    case 403:
      return send_error(res, code, "general_access_forbidden", "Access to this path is forbidden.");
    case 404:
      return send_error(res, code, "general_route_not_found", "The requested route was not found.");
    case 405:
      return send_error(res, code, "general_method_unsupported",
                        "The requested method is not supported.");
    case 413:
      return send_error(res, code, "general_argument_invalid",
                        "The request body is larger than the server accepts.");
    case 408:
      return send_error(res, code, "general_request_timeout",
                        "The request did not arrive in time.");
    case 416:
      return send_error(res, code, "storage_invalid_range", "The requested range is invalid.");
    case 431:
      return send_error(res, code, "general_argument_invalid",
                        "The request headers are larger than the server accepts.");
    case 501:
      return send_error(res, code, "general_not_implemented",
                        "The requested method is not implemented.");
    // The remaining codes are split by class: 429 is told as a refused request, 503 as a server
    // error.
    default:
      return send_error(res, code, code < 500 ? "general_argument_invalid" : "general_unknown",
                        code < 500 ? "The request was refused." : "Server Error");
  }
}

std::shared_ptr<Backend> add_backend(Router& router, BackendSettings settings, std::string& error) {
  fs::path temp_dir;
  fs::path dir = settings.data_dir;
  if (dir.empty()) {
    // mkdtemp writes the name it chose over the XXXXXX, so it needs a buffer it may change, and
    // pattern holds the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "vantir-backend-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      error = "cannot create a temporary folder for the backend";
      return nullptr;
    }
    // temp_dir is filled in this branch alone, which is how the destructor knows that the folder
    // is its own to delete.
    dir = temp_dir = pattern;
  }
  auto store = ShareStore::open(dir, error);
  if (!store) {
    // No Backend exists yet that would remove the folder, so it is done here.
    if (!temp_dir.empty()) fs::remove_all(temp_dir);
    return nullptr;
  }
  auto backend = std::make_shared<Backend>(std::move(settings), std::move(store), temp_dir);
  // The handler holds its own shared pointer, so the store and the sweeper last until both the
  // router and the caller have let go.
  router.add({"v1"}, {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"},
             [backend](const RouteRequest& rr, Response& res) { dispatch(*backend, rr, res); });
  return backend;
}

}  // namespace vantir::services::backend

// Records and files of the backend stand-in: one SQLite database and a folder
// of uploaded files. Every statement binds its values; nothing outside is
// ever spliced into SQL text or a path (file ids are checked before use).
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantir::services::backend {

// Ids as the backend accepts them: 1 to 36 characters of a-z, A-Z, 0-9, ".",
// "-" and "_", not beginning with one of the last three.
bool valid_id(std::string_view id);

// Current time as ISO 8601 UTC with milliseconds.
std::string iso_now();

struct StoredFile {
  std::string id;
  std::string bucket;
  std::string name;
  std::string mime;
  int64_t size = 0;
  int64_t received = 0;
  int chunks_total = 1;
  int chunks_uploaded = 0;
  std::string created_at;
  std::string updated_at;
  bool complete() const { return received == size; }
};

enum class StoreError {
  kNone,
  kConflict,   // the id is taken (complete file, or a record's id/token/file)
  kBadRange,   // a chunk that does not continue the upload
  kNotFound,   // no such file / record
  kFileTaken,  // the file belongs to another record
  kFileIncomplete,
  kOtherUpload,  // a chunk of another file than the upload under way with this id
  kIo,
};

struct ShareRow {
  std::string doc_id;
  nlohmann::json data;  // the record as created (download_count kept apart)
  int64_t download_count = 0;
};

// Outcome of raising the count of a share whose other checks passed.
struct RaiseResult {
  bool admitted = false;
  int64_t count = 0;  // after the raise when admitted, else the stored count
};

class ShareStore {
 public:
  // Opens (creating) the database and the files folder under `dir`.
  static std::unique_ptr<ShareStore> open(const std::filesystem::path& dir, std::string& error);
  ~ShareStore();
  ShareStore(const ShareStore&) = delete;
  ShareStore& operator=(const ShareStore&) = delete;

  // Stores bytes [offset, offset + bytes.size()) of a file of `total` bytes.
  // Chunks may come in any order: every one but the last has the size of the
  // upload's other chunks and starts on a multiple of it; one that overlaps
  // another or breaks the pattern is kBadRange, as is one of another total.
  // A chunk that arrived before is taken as done when its bytes are the
  // same. A chunk whose name or type differ from the upload's, or that
  // brings other bytes than those stored, is kOtherUpload: nothing secret
  // ties later chunks to the client that began an upload, so nobody else's
  // chunk may change it. An upload no chunk reached for the idle limit is
  // given up when a chunk comes, which then begins a new one. The file is
  // complete when every byte came. Fails with kConflict on a finished file.
  StoreError put_chunk(const std::string& bucket, const std::string& id, const std::string& name,
                       const std::string& mime, int64_t offset, int64_t total,
                       std::string_view bytes, StoredFile& out);
  // Numbers (from 1) of the chunks an unfinished upload still lacks.
  std::vector<int> missing_chunks(const std::string& id);
  // Removes unfinished uploads no chunk reached for longer than `idle_for`,
  // parts and all; answers how many.
  size_t remove_stale_uploads(std::chrono::seconds idle_for);
  // How long an unfinished upload may go without a chunk before a chunk
  // under its id begins it anew (a blocked id frees itself).
  void set_upload_idle_limit(std::chrono::seconds limit) { idle_limit_ = limit; }
  std::optional<StoredFile> file(const std::string& bucket, const std::string& id);
  std::filesystem::path file_path(const std::string& id) const;

  // Inserts a validated record; the file must be complete in `bucket` and
  // used by no other record; the document id and the token must be new.
  StoreError create_share(const std::string& bucket, const std::string& doc_id,
                          const nlohmann::json& data, std::string& created_at);
  std::optional<ShareRow> share_by_token(const std::string& token);
  // Raises download_count by one unless the limit (max_downloads > 0) is
  // reached, in one statement.
  RaiseResult raise_count(const std::string& doc_id);

  // Steps of finishing an upload where a test makes a failure happen: the
  // hook is called with "commit" before the transaction commits and with
  // "rename" before the finished file moves into the files folder; true
  // fails the step (it may also end the process, as a crash would).
  using FaultHook = std::function<bool(std::string_view step)>;
  void set_fault_hook(FaultHook hook) { fault_ = std::move(hook); }

  // A short-lived token that opens one file's view: its expiry and an HMAC
  // over the file id and the expiry under a key drawn when the store opens
  // (so tokens cost no write and die with the process).
  std::string issue_view_token(const std::string& file_id, std::chrono::seconds ttl) const;
  // True when the token is live and was issued for this file.
  bool view_token_opens(const std::string& token, const std::string& file_id) const;

 private:
  explicit ShareStore(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::string token_mac(const std::string& file_id, const std::string& expiry_hex) const;
  bool fails(std::string_view step) const { return fault_ && fault_(step); }
  // Moves a finished upload's file from the parts folder into the files
  // folder when its record committed but the move did not happen (a crash
  // or a failed rename in between). mutex_ held (or not yet shared).
  bool settle_finished(const std::string& id);
  // Forgets an unfinished upload: its records first, then its part (a part
  // left by a crash in between is overwritten by the next upload under the
  // id). mutex_ held.
  bool drop_unfinished(const std::string& id);
  std::chrono::seconds idle_limit_{std::chrono::minutes(10)};
  FaultHook fault_;
  std::string token_key_;
  std::filesystem::path dir_;
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
};

// Hex text of n cryptographically random bytes.
std::string random_hex(size_t bytes);

}  // namespace vantir::services::backend

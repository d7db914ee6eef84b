/*
 * Keeps uploaded files and their share records in a data folder: rows in a SQLite database,
 * unfinished uploads under parts, finished files under files. put_chunk writes bytes to the part,
 * commits the progress and, once all bytes are counted, has settle_finished rename the part.
 * create_share then ties a record to a finished file, and share_by_token and raise_count serve its
 * openings. Apart from open, the operations that use the database take mutex_ themselves, while
 * settle_finished and drop_unfinished rely on their caller for it. View tokens are not stored but
 * checked against a key made in open, so they end with that store object.
 */
#include "store.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "lib/encoding/json_text.h"

namespace vantir::services::backend {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// One prepared statement, finalized on scope exit.
class Stmt {
 public:
  // A statement that cannot be prepared leaves stmt_ null. step() then answers SQLITE_ERROR, so
  // callers meet it as a failed step and need not ask ok() first; finalizing null does nothing.
  Stmt(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Stmt() { sqlite3_finalize(stmt_); }
  // A copy would finalize the same statement twice.
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  Stmt& bind(int i, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once. create_share depends on it: its
    // data.dump() temporary is gone before step() runs. Parameters count from 1, result columns
    // from 0.
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bind(int i, int64_t value) {
    sqlite3_bind_int64(stmt_, i, value);
    return *this;
  }
  Stmt& bind_null(int i) {
    sqlite3_bind_null(stmt_, i);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  std::string text(int col) const {
    // The text has to be fetched before its byte count, since fetching may convert the value and
    // change its length. NULL reads as an empty string.
    const unsigned char* t = sqlite3_column_text(stmt_, col);
    return t ? std::string(reinterpret_cast<const char*>(t),
                           static_cast<size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }
  int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

bool exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The positions follow kFileColumns, so the two must change together. put_chunk appends chunk_size
// and touched to that list and reads them as columns 10 and 11; another column here would shift
// both.
StoredFile read_file_row(const Stmt& s) {
  StoredFile f;
  f.id = s.text(0);
  f.bucket = s.text(1);
  f.name = s.text(2);
  f.mime = s.text(3);
  f.size = s.integer(4);
  f.received = s.integer(5);
  f.chunks_total = static_cast<int>(s.integer(6));
  f.chunks_uploaded = static_cast<int>(s.integer(7));
  f.created_at = s.text(8);
  f.updated_at = s.text(9);
  return f;
}

constexpr const char* kFileColumns =
    "id, bucket, name, mime, size, received, chunks_total, chunks_uploaded, created_at, "
    "updated_at";

}  // namespace

// Ids become file names under files and parts. The allowed characters leave out the slash and the
// first one may not be a dot, so neither ".." nor a path into another folder passes.
bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 36) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return id.front() != '.' && id.front() != '-' && id.front() != '_';
}

// Gives UTC with milliseconds, in a form parse_iso_time accepts, such as 2026-01-02T03:04:05.678Z.
std::string iso_now() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  return buf;
}

// Writes two hex digits per byte, so random_hex(32) is 64 characters long.
std::string random_hex(size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    std::abort();  // no secure randomness: never hand out guessable tokens
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

// Nobody else can hold the store yet, so settle_finished may be called here without mutex_. An
// early return destroys the half-built store, and its destructor closes the database.
std::unique_ptr<ShareStore> ShareStore::open(const fs::path& dir, std::string& error) {
  std::error_code ec;
  fs::create_directories(dir / "files", ec);
  fs::create_directories(dir / "parts", ec);
  if (ec) {
    error = "cannot create the backend data folder " + dir.string();
    return nullptr;
  }
  std::unique_ptr<ShareStore> store(new ShareStore(dir));
  store->token_key_ = random_hex(32);
  const std::string db_path = (dir / "backend.sqlite").string();
  // SQLite may hand back a handle even when opening fails. It is already in db_ at that point, so
  // the destructor releases it.
  if (sqlite3_open_v2(db_path.c_str(), &store->db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    error = "cannot open " + db_path;
    return nullptr;
  }
  // The chain stops at the first failure. IF NOT EXISTS leaves the tables of an older database as
  // they are, which is why later columns need the ALTER statements below. The UNIQUE columns of
  // shares allow one record per token and one per file.
  const bool schema_ok =
      exec(store->db_, "PRAGMA journal_mode=WAL") &&
      exec(store->db_, "PRAGMA synchronous=NORMAL") &&
      exec(store->db_,
           "CREATE TABLE IF NOT EXISTS files ("
           " id TEXT PRIMARY KEY, bucket TEXT NOT NULL, name TEXT NOT NULL, mime TEXT NOT NULL,"
           " size INTEGER NOT NULL, received INTEGER NOT NULL, chunks_total INTEGER NOT NULL,"
           " chunks_uploaded INTEGER NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
           "CREATE TABLE IF NOT EXISTS shares ("
           " doc_id TEXT PRIMARY KEY, share_token TEXT NOT NULL UNIQUE,"
           " file_id TEXT NOT NULL UNIQUE REFERENCES files(id), data TEXT NOT NULL,"
           " max_downloads INTEGER, download_count INTEGER NOT NULL DEFAULT 0,"
           " created_at TEXT NOT NULL);"
           "CREATE TABLE IF NOT EXISTS chunks ("
           " file_id TEXT NOT NULL, start INTEGER NOT NULL, size INTEGER NOT NULL,"
           " PRIMARY KEY (file_id, start));");
  // Columns of later versions, added to a database made before them (the
  // statement fails harmlessly when the column is there).
  exec(store->db_, "ALTER TABLE files ADD COLUMN chunk_size INTEGER NOT NULL DEFAULT 0");
  // Rows older than this column get 0, the start of the epoch, so an unfinished upload among them
  // counts as long idle.
  exec(store->db_, "ALTER TABLE files ADD COLUMN touched INTEGER NOT NULL DEFAULT 0");
  if (!schema_ok) {
    error = std::string("cannot set up the backend database: ") + sqlite3_errmsg(store->db_);
    return nullptr;
  }
  // Uploads that committed just before the process ended get their file.
  std::vector<std::string> finished;
  {
    // The ids are gathered first and the moves follow once the query is closed. A move that fails
    // here does not stop the opening, because file() tries it again.
    Stmt s(store->db_, "SELECT id FROM files WHERE received = size");
    while (s.step() == SQLITE_ROW) finished.push_back(s.text(0));
  }
  for (const auto& id : finished) store->settle_finished(id);
  return store;
}

ShareStore::~ShareStore() { sqlite3_close_v2(db_); }

fs::path ShareStore::file_path(const std::string& id) const { return dir_ / "files" / id; }

// The id has to match together with its bucket, so a file asked for under another bucket reads as
// not found. If a pending move fails, received becomes -1, which no size can equal because
// put_chunk refuses negative totals.
std::optional<StoredFile> ShareStore::file(const std::string& bucket, const std::string& id) {
  std::lock_guard lock(mutex_);
  Stmt s(db_, (std::string("SELECT ") + kFileColumns + " FROM files WHERE id = ?1 AND bucket = ?2")
                  .c_str());
  s.bind(1, id).bind(2, bucket);
  if (s.step() != SQLITE_ROW) return std::nullopt;
  StoredFile f = read_file_row(s);
  // A finished upload is not shown while its file cannot be put in place.
  if (f.complete() && !settle_finished(id)) f.received = -1;
  return f;
}

namespace {

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Rounds up: 12 bytes in chunks of 5 make 3. While the chunk size is unknown (0) the answer is 1,
// which put_chunk raises where needed.
int64_t chunk_count(int64_t total, int64_t chunk_size) {
  return chunk_size > 0 ? (total + chunk_size - 1) / chunk_size : 1;
}

// True when `part` holds exactly `bytes` at `offset`.
bool part_holds(const fs::path& part, int64_t offset, std::string_view bytes) {
  const int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[65536];
  size_t compared = 0;
  bool same = true;
  while (same && compared < bytes.size()) {
    const size_t want = std::min(sizeof buffer, bytes.size() - compared);
    // pread may return less than asked, and the loop goes on from there. The end of the file
    // counts as a difference, so a part that is too short does not match.
    const ssize_t n = ::pread(fd, buffer, want, static_cast<off_t>(offset + compared));
    if (n <= 0) {
      same = false;
      break;
    }
    same = std::memcmp(buffer, bytes.data() + compared, static_cast<size_t>(n)) == 0;
    compared += static_cast<size_t>(n);
  }
  ::close(fd);
  return same;
}

}  // namespace

// Checks the range, then whether the upload is the same one, then the chunk layout, and writes
// only after that. The bytes go into the part before the transaction that records them, so no row
// counts bytes that were not written. out is set only when the answer is kNone.
StoreError ShareStore::put_chunk(const std::string& bucket, const std::string& id,
                                 const std::string& name, const std::string& mime, int64_t offset,
                                 int64_t total, std::string_view bytes, StoredFile& out) {
  if (!valid_id(id)) return StoreError::kNotFound;
  const int64_t size = static_cast<int64_t>(bytes.size());
  const int64_t end = offset + size;
  // An empty chunk is accepted only as the whole of an empty file, with offset 0 and total 0. This
  // also keeps chunk_size above 0 where the remainder is taken below.
  if (offset < 0 || total < 0 || end > total || (size == 0 && total != 0)) {
    return StoreError::kBadRange;
  }
  std::lock_guard lock(mutex_);
  std::optional<StoredFile> existing;
  int64_t chunk_size = 0;
  int64_t touched = 0;
  {
    // The search is by id alone, because the id is the key across all buckets; the same id in
    // another bucket is refused further down.
    Stmt s(db_, (std::string("SELECT ") + kFileColumns +
                 ", chunk_size, touched FROM files WHERE id = ?1")
                    .c_str());
    s.bind(1, id);
    if (s.step() == SQLITE_ROW) {
      existing = read_file_row(s);
      chunk_size = s.integer(10);
      touched = s.integer(11);
    }
  }
  if (existing && !existing->complete() && now_seconds() - touched > idle_limit_.count()) {
    // Gone quiet: whoever began it has given up (or never was the one this
    // chunk's sender is), and the id is free again.
    if (!drop_unfinished(id)) return StoreError::kIo;
    // From here on the chunk is the first of a new upload: the old chunk rows are gone too, and
    // the part is opened with O_TRUNC.
    existing.reset();
    chunk_size = 0;
  }
  if (existing) {
    // A finished file takes no more chunks, not even a repeat of its last one. The name and type
    // must agree as well, or two senders using the same id could mix their bytes in one part.
    if (existing->bucket != bucket || existing->complete()) return StoreError::kConflict;
    if (existing->size != total) return StoreError::kBadRange;
    if (existing->name != name || existing->mime != mime) return StoreError::kOtherUpload;
  }
  // Chunks come in any order (the SDK sends all but the first in parallel).
  // Every chunk but the last has the upload's chunk size and starts on a
  // multiple of it; the last one ends the file and is no larger.
  std::vector<std::pair<int64_t, int64_t>> have;  // start, size
  {
    Stmt s(db_, "SELECT start, size FROM chunks WHERE file_id = ?1 ORDER BY start");
    s.bind(1, id);
    while (s.step() == SQLITE_ROW) have.emplace_back(s.integer(0), s.integer(1));
  }
  // The first chunk that does not end the file fixes the chunk size. With a total of 12 and chunks
  // of 5 the starts are 0, 5 and 10; if the one at 10 comes first, chunk_size stays 0 until
  // another arrives.
  if (end < total) {
    if (chunk_size == 0) chunk_size = size;
    if (size != chunk_size || offset % chunk_size != 0) return StoreError::kBadRange;
  }
  if (chunk_size > 0) {
    // Stored chunks are tested again because the last one may have come before the size was known.
    // If bytes 10 to 12 are stored and a chunk of 4 at offset 0 then sets the size to 4, 10 % 4 is
    // 2 and the new chunk is refused.
    for (const auto& [start, length] : have) {
      if (start + length == total ? start % chunk_size != 0 || length > chunk_size
                                  : length != chunk_size) {
        return StoreError::kBadRange;
      }
    }
    if (end == total && (offset % chunk_size != 0 || size > chunk_size))
      return StoreError::kBadRange;
  }
  const fs::path part = dir_ / "parts" / id;
  for (const auto& [start, length] : have) {
    // The same range has to be looked for before the overlap test, which it would also meet. A
    // client can thus repeat a chunk whose answer it missed without its bytes being counted twice.
    if (start == offset && length == size) {
      if (!existing) return StoreError::kIo;
      // A retried chunk that already arrived, or someone else's bytes for
      // it: the stored ones stay either way.
      if (!part_holds(part, offset, bytes)) return StoreError::kOtherUpload;
      out = *existing;
      out.chunks_total = static_cast<int>(
          std::max<int64_t>(chunk_count(total, chunk_size), out.chunks_uploaded + 1));
      return StoreError::kNone;
    }
    // The ranges are half-open, so a chunk may begin where another ends. As overlaps are refused,
    // the sum kept in received reaches size only when every byte has come.
    if (start < end && offset < start + length) return StoreError::kBadRange;
  }

  // Without a row, whatever an earlier failed or dropped upload left in the part is cut off. With
  // a row the part holds earlier chunks, which truncating would lose. Writing at an offset may
  // leave a gap that other chunks fill.
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (existing ? 0 : O_TRUNC), 0600);
  if (fd < 0) return StoreError::kIo;
  size_t written = 0;
  while (written < bytes.size()) {
    // A short write goes on from where it stopped. After a failure the rows are unchanged, so the
    // chunk counts as not received and can be sent again.
    ssize_t n = ::pwrite(fd, bytes.data() + written, bytes.size() - written,
                         static_cast<off_t>(offset + written));
    if (n <= 0) {
      ::close(fd);
      return StoreError::kIo;
    }
    written += static_cast<size_t>(n);
  }
  ::close(fd);

  StoredFile f = existing.value_or(StoredFile{});
  const std::string now = iso_now();
  if (!existing) {
    f.id = id;
    f.bucket = bucket;
    f.name = name;
    f.mime = mime;
    f.size = total;
    f.created_at = now;
  }
  f.received += size;
  f.chunks_uploaded = static_cast<int>(have.size()) + 1;
  f.updated_at = now;
  // The record commits first and the finished file moves after it: until
  // the commit the part stays where a retried chunk finds it, and a record
  // that says complete while its file is still a part is settled on the
  // next look (see settle_finished), so no reader ever sees a file whose
  // record is not there, nor a record whose file lacks earlier chunks.
  if (!exec(db_, "BEGIN IMMEDIATE")) return StoreError::kIo;
  auto fail = [&] {
    exec(db_, "ROLLBACK");
    return StoreError::kIo;
  };
  // A finished upload no longer needs its layout, so the chunk rows go and the total becomes the
  // real number of chunks. Otherwise the total is an estimate: for 12 bytes in chunks of 5, one
  // full chunk gives max(3, 2) = 3, while the last chunk alone gives max(1, 2) = 2.
  if (f.complete()) {
    f.chunks_total = f.chunks_uploaded;
    Stmt gone(db_, "DELETE FROM chunks WHERE file_id = ?1");
    gone.bind(1, id);
    if (gone.step() != SQLITE_DONE) return fail();
  } else {
    // Not known for sure before a full-sized chunk came; never reported as
    // reached before the last byte is in.
    f.chunks_total =
        static_cast<int>(std::max<int64_t>(chunk_count(total, chunk_size), f.chunks_uploaded + 1));
    Stmt chunk(db_, "INSERT INTO chunks (file_id, start, size) VALUES (?1, ?2, ?3)");
    chunk.bind(1, id).bind(2, offset).bind(3, size);
    if (chunk.step() != SQLITE_DONE) return fail();
  }
  // For a later chunk only the progress columns change; bucket, name, mime, size and created_at
  // stay as the first chunk set them. Writing touched starts the idle time afresh.
  Stmt s(db_,
         "INSERT INTO files (id, bucket, name, mime, size, received, chunks_total, "
         "chunks_uploaded, created_at, updated_at, chunk_size, touched) VALUES (?1, ?2, ?3, ?4, "
         "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
         "ON CONFLICT(id) DO UPDATE SET received = excluded.received, "
         "chunks_total = excluded.chunks_total, chunks_uploaded = excluded.chunks_uploaded, "
         "updated_at = excluded.updated_at, chunk_size = excluded.chunk_size, "
         "touched = excluded.touched");
  s.bind(1, f.id)
      .bind(2, f.bucket)
      .bind(3, f.name)
      .bind(4, f.mime)
      .bind(5, f.size)
      .bind(6, f.received)
      .bind(7, static_cast<int64_t>(f.chunks_total))
      .bind(8, static_cast<int64_t>(f.chunks_uploaded))
      .bind(9, f.created_at)
      .bind(10, f.updated_at)
      .bind(11, chunk_size)
      .bind(12, now_seconds());
  if (s.step() != SQLITE_DONE) return fail();
  // When fails() answers true, COMMIT is not tried and the transaction is rolled back as if it had
  // failed.
  if (fails("commit") || !exec(db_, "COMMIT")) return fail();
  // Committed: the upload is done whatever happens to the move (retried on
  // the next look at the file, or when the store opens again).
  if (f.complete()) settle_finished(id);
  out = f;
  return StoreError::kNone;
}

// Can be repeated: it answers true as soon as the target exists. Call it only after the complete
// row is committed, since the rename makes the file appear under files. False leaves the row as it
// is, for a later try.
bool ShareStore::settle_finished(const std::string& id) {
  if (!valid_id(id)) return false;
  std::error_code ec;
  const fs::path target = file_path(id);
  if (fs::exists(target, ec)) return true;
  const fs::path part = dir_ / "parts" / id;
  if (fails("rename")) return false;
  fs::rename(part, target, ec);
  return !ec;
}

// Answers chunk numbers counted from 1; an unknown id and a finished upload both give an empty
// list. With a total of 12, a chunk size of 5 and chunks stored at 0 and 10, indexes 0 and 2 are
// present and the answer is {2}.
std::vector<int> ShareStore::missing_chunks(const std::string& id) {
  std::lock_guard lock(mutex_);
  int64_t total = 0, chunk_size = 0;
  {
    Stmt s(db_, "SELECT size, chunk_size FROM files WHERE id = ?1 AND received < size");
    s.bind(1, id);
    if (s.step() != SQLITE_ROW) return {};
    total = s.integer(0);
    chunk_size = s.integer(1);
  }
  std::vector<bool> present;
  Stmt s(db_, "SELECT start, size FROM chunks WHERE file_id = ?1");
  s.bind(1, id);
  if (chunk_size == 0) {
    // Only the last chunk came: everything before it is missing.
    while (s.step() == SQLITE_ROW) {
    }
    // Without a chunk size the number of earlier chunks is unknown too. Naming the first is
    // enough, as its arrival fixes the size.
    return {1};
  }
  present.assign(static_cast<size_t>(chunk_count(total, chunk_size)), false);
  while (s.step() == SQLITE_ROW) {
    const auto index = static_cast<size_t>(s.integer(0) / chunk_size);
    if (index < present.size()) present[index] = true;
  }
  std::vector<int> missing;
  for (size_t i = 0; i < present.size(); ++i) {
    if (!present[i]) missing.push_back(static_cast<int>(i) + 1);
  }
  return missing;
}

// The caller holds mutex_, has no transaction open and passes only the id of an unfinished upload,
// because the part is removed without another look at the row. Both deletes are one transaction,
// so chunk rows do not outlive their file row.
bool ShareStore::drop_unfinished(const std::string& id) {
  if (!valid_id(id) || !exec(db_, "BEGIN IMMEDIATE")) return false;
  Stmt chunks(db_, "DELETE FROM chunks WHERE file_id = ?1");
  chunks.bind(1, id);
  Stmt file(db_, "DELETE FROM files WHERE id = ?1 AND received < size");
  file.bind(1, id);
  if (chunks.step() != SQLITE_DONE || file.step() != SQLITE_DONE || !exec(db_, "COMMIT")) {
    exec(db_, "ROLLBACK");
    return false;
  }
  std::error_code ec;
  // The part goes last, after the commit. If removing it fails, the leftover does no harm: the
  // next upload under this id truncates it.
  fs::remove(dir_ / "parts" / id, ec);
  return true;
}

// Idle time runs from the last recorded chunk. The ids are collected before the first drop, so the
// query is closed when rows are deleted, and an upload that could not be dropped is not counted.
size_t ShareStore::remove_stale_uploads(std::chrono::seconds idle_for) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> stale;
  {
    Stmt s(db_, "SELECT id FROM files WHERE received < size AND touched < ?1");
    s.bind(1, now_seconds() - static_cast<int64_t>(idle_for.count()));
    while (s.step() == SQLITE_ROW) stale.push_back(s.text(0));
  }
  size_t removed = 0;
  for (const auto& id : stale) removed += drop_unfinished(id) ? 1 : 0;
  return removed;
}

// Expects data that passed validate_share_record: at() throws when the token or file id is absent,
// before the lock is taken. created_at means something only when the answer is kNone.
StoreError ShareStore::create_share(const std::string& bucket, const std::string& doc_id,
                                    const json& data, std::string& created_at) {
  const std::string token = data.at("share_token").get<std::string>();
  const std::string file_id = data.at("file_id").get<std::string>();
  std::lock_guard lock(mutex_);
  if (!exec(db_, "BEGIN IMMEDIATE")) return StoreError::kIo;
  auto finish = [&](StoreError e) {
    exec(db_, e == StoreError::kNone ? "COMMIT" : "ROLLBACK");
    return e;
  };
  {
    // SQLite gives the comparison back as 1 or 0, so a missing file and an unfinished one can be
    // told apart.
    Stmt s(db_, "SELECT received = size FROM files WHERE id = ?1 AND bucket = ?2");
    s.bind(1, file_id).bind(2, bucket);
    if (s.step() != SQLITE_ROW) return finish(StoreError::kNotFound);
    if (s.integer(0) != 1) return finish(StoreError::kFileIncomplete);
  }
  {
    // Tested apart from the insert so that a taken file gets its own error; the UNIQUE column
    // would only lead to kConflict. The write lock taken by BEGIN IMMEDIATE keeps the answer true
    // until the insert.
    Stmt s(db_, "SELECT 1 FROM shares WHERE file_id = ?1");
    s.bind(1, file_id);
    if (s.step() == SQLITE_ROW) return finish(StoreError::kFileTaken);
  }
  created_at = iso_now();
  // The limit is copied out of the record into a column so that raise_count can test it in SQL.
  Stmt s(db_,
         "INSERT INTO shares (doc_id, share_token, file_id, data, max_downloads, download_count, "
         "created_at) VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6)");
  s.bind(1, doc_id).bind(2, token).bind(3, file_id).bind(4, data.dump()).bind(6, created_at);
  if (data.contains("max_downloads")) {
    s.bind(5, data["max_downloads"].get<int64_t>());
  } else {
    s.bind_null(5);
  }
  int rc = s.step();
  // The file was checked above, so a collision here means that doc_id or share_token is already in
  // use.
  if (rc == SQLITE_CONSTRAINT) return finish(StoreError::kConflict);
  if (rc != SQLITE_DONE) return finish(StoreError::kIo);
  return finish(StoreError::kNone);
}

// row.data is the record as stored, hash and salt included, so it must not go to a viewer as it
// is; shared_pdf_view makes the reduced form. A record that cannot be parsed answers like an
// unknown token.
std::optional<ShareRow> ShareStore::share_by_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  Stmt s(db_,
         "SELECT doc_id, data, download_count FROM shares WHERE share_token = ?1 "
         "ORDER BY rowid LIMIT 1");
  s.bind(1, token);
  if (s.step() != SQLITE_ROW) return std::nullopt;
  ShareRow row;
  row.doc_id = s.text(0);
  row.data = read_json(s.text(1));
  // Taken from the column, since the count inside the JSON is not updated.
  row.download_count = s.integer(2);
  if (row.data.is_discarded()) return std::nullopt;
  return row;
}

// A limit that is null or not above 0 means no limit. With a limit of 3 and a count of 2 the
// answer is {true, 3}; the next call updates no row, so RETURNING gives none and the second query
// supplies {false, 3}. An unknown doc_id answers {false, 0}.
RaiseResult ShareStore::raise_count(const std::string& doc_id) {
  std::lock_guard lock(mutex_);
  {
    // The limit test and the raise are one statement: no two lookups can
    // both take the last opening.
    Stmt s(db_,
           "UPDATE shares SET download_count = download_count + 1 WHERE doc_id = ?1 AND "
           "(max_downloads IS NULL OR max_downloads <= 0 OR download_count < max_downloads) "
           "RETURNING download_count");
    s.bind(1, doc_id);
    if (s.step() == SQLITE_ROW) return {true, s.integer(0)};
  }
  Stmt s(db_, "SELECT download_count FROM shares WHERE doc_id = ?1");
  s.bind(1, doc_id);
  return {false, s.step() == SQLITE_ROW ? s.integer(0) : 0};
}

// Binds the expiry and the file id together, so a token for one file or time does not match
// another. The expiry has a fixed width of 16 digits, which keeps the joined message unambiguous.
// SHA-256 gives 32 bytes, hence the 64 hex digits that view_token_opens expects.
std::string ShareStore::token_mac(const std::string& file_id, const std::string& expiry_hex) const {
  const std::string message = expiry_hex + ":" + file_id;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), token_key_.data(), static_cast<int>(token_key_.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &length);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(hex[mac[i] >> 4]);
    out.push_back(hex[mac[i] & 15]);
  }
  return out;
}

std::string ShareStore::issue_view_token(const std::string& file_id,
                                         std::chrono::seconds ttl) const {
  const int64_t expiry = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch() + ttl)
                             .count();
  char expiry_hex[17];
  // Zero padding keeps the expiry at 16 digits, so the token can be split by position: 1767323045
  // becomes 00000000695735a5. The 17th byte is for the terminator.
  std::snprintf(expiry_hex, sizeof expiry_hex, "%016llx", static_cast<unsigned long long>(expiry));
  return std::string(expiry_hex) + token_mac(file_id, expiry_hex);
}

bool ShareStore::view_token_opens(const std::string& token, const std::string& file_id) const {
  // The exact length is needed before the comparison below, which reads 64 bytes from position 16.
  if (token.size() != 16 + 64) return false;
  const std::string expiry_hex = token.substr(0, 16);
  const std::string expected = token_mac(file_id, expiry_hex);
  // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not tell
  // how much of a guess was right. The expiry is read only after this match, when its digits are
  // known to come from issue_view_token.
  if (CRYPTO_memcmp(expected.data(), token.data() + 16, 64) != 0) return false;
  const unsigned long long expiry = std::strtoull(expiry_hex.c_str(), nullptr, 16);
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // A token is already refused in the second that equals its expiry.
  return static_cast<int64_t>(expiry) > now;
}

}  // namespace vantir::services::backend

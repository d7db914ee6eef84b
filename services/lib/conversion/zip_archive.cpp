/*
 * Wraps libzip archives in objects that own the handle: one reads entries into memory, the other
 * collects entries and writes them out in one go. Adding an entry to the writer only registers a
 * source, and the bytes are read when close() runs. So buffers and named files must stay in place
 * until then, and a writer destroyed without a successful close() discards its changes.
 */
#include "zip_archive.h"

#include <zip.h>

namespace vantir::services {

ZipReader::ZipReader(const std::filesystem::path& file) {
  int error = 0;
  // A failed open leaves a null handle, which ok() reports and the other methods turn into empty
  // results.
  archive_ = zip_open(file.c_str(), ZIP_RDONLY, &error);
}

ZipReader::~ZipReader() {
  if (archive_) zip_discard(archive_);
}

std::vector<std::string> ZipReader::names() const {
  std::vector<std::string> out;
  if (!archive_) return out;
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    if (const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), 0)) {
      out.emplace_back(name);
    }
  }
  return out;
}

std::optional<std::string> ZipReader::read(const std::string& name) const {
  if (!archive_) return std::nullopt;
  zip_stat_t stat;
  zip_stat_init(&stat);
  // The size must be known before the read because it sets the length of the output buffer.
  if (zip_stat(archive_, name.c_str(), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
    return std::nullopt;
  }
  zip_file_t* file = zip_fopen(archive_, name.c_str(), 0);
  if (!file) return std::nullopt;
  std::string out(static_cast<size_t>(stat.size), '\0');
  const zip_int64_t got = zip_fread(file, out.data(), stat.size);
  zip_fclose(file);
  // A short read counts as a failure, so a caller never gets a partly filled string.
  if (got < 0 || static_cast<zip_uint64_t>(got) != stat.size) return std::nullopt;
  return out;
}

ZipWriter::ZipWriter(const std::filesystem::path& file) {
  int error = 0;
  // ZIP_TRUNCATE ignores the entries of a package already at this path.
  archive_ = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  failed_ = archive_ == nullptr;
}

ZipWriter::~ZipWriter() {
  if (archive_) zip_discard(archive_);
}

bool ZipWriter::add(const std::string& name, std::string bytes) {
  if (!archive_) return false;
  // Kept until close(): libzip reads the buffer when it writes the package.
  buffers_.push_back(std::make_unique<std::string>(std::move(bytes)));
  const std::string& kept = *buffers_.back();
  zip_source_t* source = zip_source_buffer(archive_, kept.data(), kept.size(), 0);
  if (!source || zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
    // Only a successful zip_file_add takes over the source, so after a failure it is still ours to
    // free.
    if (source) zip_source_free(source);
    failed_ = true;
    return false;
  }
  return true;
}

bool ZipWriter::add_file(const std::string& name, const std::filesystem::path& file) {
  if (!archive_) return false;
  // Start 0 and length -1 take the whole file.
  zip_source_t* source = zip_source_file(archive_, file.c_str(), 0, -1);
  if (!source || zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
    if (source) zip_source_free(source);
    failed_ = true;
    return false;
  }
  return true;
}

bool ZipWriter::close() {
  if (!archive_) return false;
  // One failed entry blocks the whole package, so no document with a missing part is written.
  if (failed_) return false;
  const bool written = zip_close(archive_) == 0;
  // A successful zip_close frees the handle; clearing it keeps the destructor from discarding it
  // again.
  if (written) archive_ = nullptr;
  buffers_.clear();
  return written;
}

}  // namespace vantir::services

// Reading and writing ZIP packages (Word documents) with libzip.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct zip;

namespace vantir::services {

class ZipReader {
 public:
  explicit ZipReader(const std::filesystem::path& file);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  bool ok() const { return archive_ != nullptr; }
  std::vector<std::string> names() const;
  // The entry's bytes; nullopt when it is missing or cannot be read.
  std::optional<std::string> read(const std::string& name) const;

 private:
  struct zip* archive_ = nullptr;
};

// A new package written to `file` by close(); entries are compressed.
class ZipWriter {
 public:
  explicit ZipWriter(const std::filesystem::path& file);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  bool add(const std::string& name, std::string bytes);
  // The file's bytes are read when the package is closed.
  bool add_file(const std::string& name, const std::filesystem::path& file);
  // False when any entry failed or the package could not be written.
  bool close();

 private:
  struct zip* archive_ = nullptr;
  std::vector<std::unique_ptr<std::string>> buffers_;
  bool failed_ = false;
};

}  // namespace vantir::services

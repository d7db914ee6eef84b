#include "file_response.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "media_types.h"

namespace vantir::services {
namespace fs = std::filesystem;

std::optional<fs::path> canonical_root(const fs::path& dir) {
  std::error_code ec;
  fs::path root = fs::canonical(dir, ec);
  if (ec || !fs::is_directory(root, ec)) return std::nullopt;
  return root;
}

bool is_within(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    // A trailing separator shows up as an empty last component.
    if (r->empty() && std::next(r) == root.end()) return true;
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

LookupResult lookup_below(const fs::path& root, const std::vector<std::string>& segments) {
  fs::path candidate = root;
  for (const auto& segment : segments) {
    if (segment.empty() || segment == "." || segment == ".." ||
        segment.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
      return {Lookup::kMissing, {}};
    }
    candidate /= segment;
  }
  std::error_code ec;
  fs::path resolved = fs::canonical(candidate, ec);
  if (ec) return {Lookup::kMissing, {}};
  if (!is_within(root, resolved)) return {Lookup::kOutside, {}};
  auto status = fs::status(resolved, ec);
  if (ec) return {Lookup::kMissing, {}};
  if (fs::is_regular_file(status)) return {Lookup::kFile, resolved};
  if (fs::is_directory(status)) return {Lookup::kDirectory, resolved};
  // FIFOs, sockets and devices are never served: reading one could block.
  return {Lookup::kMissing, {}};
}

bool send_file(const Request& req, Response& res, const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  auto shared_fd = std::shared_ptr<int>(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto size = static_cast<size_t>(st.st_size);
  const std::string type = media_type_for(file.filename().string());
  // A range past the end is refused whole (416), never cut to a bogus length.
  for (const auto& [first, last] : req.ranges) {
    const bool valid = first >= 0 ? static_cast<size_t>(first) < size && (last < 0 || first <= last)
                                  : last > 0 && size > 0;
    if (!valid) {
      // The server cuts any answer to the ranges left in the request; this one is whole.
      const_cast<Request&>(req).ranges.clear();
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      res.set_content("Range Not Satisfiable\n", "text/plain; charset=utf-8");
      return true;
    }
  }
  if (size == 0) {
    res.set_content("", type);
    return true;
  }
  // For HEAD the server writes the headers (length included) but never pulls the body.
  res.set_content_provider(size, type, [shared_fd](size_t offset, size_t length, DataSink& sink) {
    char buffer[64 * 1024];
    size_t want = std::min(length, sizeof buffer);
    ssize_t n = ::pread(*shared_fd, buffer, want, static_cast<off_t>(offset));
    if (n <= 0) return false;
    return sink.write(buffer, static_cast<size_t>(n));
  });
  return true;
}

}  // namespace vantir::services

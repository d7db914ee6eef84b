/*
 * Reads files for the page within set limits and writes exported bytes to a path picked in the
 * save dialog. A read first passes admit, which resolves the path, compares it with the allowed
 * folders and the command-line files, and checks type and size; startup_file_problem uses the same
 * checks without reading. The file is then checked once more through its open descriptor. Writing
 * goes through open_regular_file, which refuses entries that are not regular files before anything
 * is emptied. Failures come back as values, with a text or an error number.
 */
#include "commands/file_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shell/output.h"

namespace vantir::commands {

namespace {

std::string os_error(int code) { return std::strerror(code); }

// Resolves symbolic links and ".." parts, so later comparisons see the real location. The path
// must exist, or realpath fails. `*error` is written only on failure, and the buffer realpath
// allocates has to be freed here.
std::optional<std::string> canonicalize(const std::string& path, int* error) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) {
    *error = errno;
    return std::nullopt;
  }
  std::string out(resolved);
  std::free(resolved);
  return out;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length of the sequence: 0xC3 shifted right by 5 is 6, so two bytes
    // are expected. 0 marks a byte that cannot start a sequence, such as a lone 0x80.
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (int k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += static_cast<std::size_t>(n);
  }
  return true;
}

// Component-wise prefix: "/home/ann" admits "/home/ann" and "/home/ann/x",
// never "/home/anna".
bool is_within(const std::string& folder, const std::string& path) {
  // The root needs its own case: for "/home" the character after the folder "/" is "h", not a
  // slash, and the test below would refuse it.
  if (folder == "/") return true;
  if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || path[folder.size()] == '/';
}

// Unset, empty, undecodable or nonexistent entries are skipped. The folders are resolved like the
// requested path, since a HOME that is a symbolic link would otherwise never match. With an empty
// list, only files from the command line can be admitted.
std::vector<std::string> allowed_folders() {
  std::vector<std::string> folders;
  for (const char* name : {"HOME", "USERPROFILE", "APPDATA", "LOCALAPPDATA"}) {
    const char* value = std::getenv(name);
    if (!value || !*value || !valid_utf8(value)) continue;
    int error = 0;
    if (auto resolved = canonicalize(value, &error)) folders.push_back(std::move(*resolved));
  }
  return folders;
}

template <typename T>
Outcome<T> fail(std::string text) {
  return Outcome<T>{std::nullopt, std::move(text)};
}

}  // namespace

int open_regular_file(const std::string& path, int flags, mode_t mode, int* error) {
  // O_TRUNC is held back, because open would empty the file before its type is known. O_NOCTTY
  // keeps a terminal device from becoming the controlling terminal.
  const int fd = ::open(path.c_str(), (flags & ~O_TRUNC) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) {
    // A FIFO that nobody reads answers a write-only open without waiting so.
    *error = errno == ENXIO ? kNotRegularFile : errno;
    return -1;
  }
  struct stat info {};
  // Asks the descriptor instead of the path, so the answer is about the very entry that was
  // opened.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = kNotRegularFile;
    ::close(fd);
    return -1;
  }
  // Now the held-back O_TRUNC is carried out, but only for a descriptor that can write; ftruncate
  // fails on a read-only one.
  if ((flags & O_TRUNC) != 0 && (flags & O_ACCMODE) != O_RDONLY && ::ftruncate(fd, 0) != 0) {
    *error = errno;
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::optional<WriteFailure> write_regular_file(const std::string& path, std::string_view bytes,
                                               int flags, mode_t mode) {
  int error = 0;
  // Any access mode in `flags` is replaced by O_WRONLY; the other flags pass through.
  const int fd = open_regular_file(path, (flags & ~O_ACCMODE) | O_WRONLY, mode, &error);
  if (fd < 0) return WriteFailure{error, true};
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than offered: if 6 of 10 are taken, the next round offers the
    // remaining 4. With no bytes at all the loop is skipped and the file is merely opened and
    // closed.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may set errno itself. What was written up to here stays in the
      // file.
      const int code = errno;
      ::close(fd);
      return WriteFailure{code, false};
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result counts as well.
  if (::close(fd) != 0) return WriteFailure{errno, false};
  return std::nullopt;
}

namespace {

// Steps 2 to 7 of the read: the resolved path, or the rejection.
Outcome<std::string> admit(const std::string& requested,
                           const std::vector<std::string>& command_line_paths,
                           std::uint64_t* size) {
  // The system's calls end a path at its first NUL; such a path names
  // another file than the one the page asked for.
  if (requested.find('\0') != std::string::npos) {
    return fail<std::string>("File path contains a NUL character");
  }
  if (requested.empty() || requested.front() != '/') {
    return fail<std::string>("File path must be absolute");
  }
  int error = 0;
  // Must come before the folder test: "/home/ann/../bob/a.pdf" starts with "/home/ann/" but
  // resolves to "/home/bob/a.pdf".
  const auto resolved = canonicalize(requested, &error);
  if (!resolved) return fail<std::string>("Failed to canonicalize path: " + os_error(error));

  bool admitted = false;
  for (const auto& folder : allowed_folders()) {
    if (is_within(folder, *resolved)) {
      admitted = true;
      break;
    }
  }
  // A file the user named on the command line is the user's explicit
  // choice, wherever it lies: that very file, and nothing beside it.
  for (const auto& named : command_line_paths) {
    if (admitted) break;
    // Relative names are passed over, because they would be resolved against the current folder.
    if (named.empty() || named.front() != '/') continue;
    int ignored = 0;
    // Both sides are resolved, so another spelling of the same file matches. A name that cannot be
    // resolved gives nullopt, which never equals the resolved path.
    if (canonicalize(named, &ignored) == resolved) admitted = true;
  }
  if (!admitted) return fail<std::string>("File path is outside of allowed directories");

  struct stat info {};
  if (::stat(resolved->c_str(), &info) != 0) {
    return fail<std::string>("Failed to read file metadata: " + os_error(errno));
  }
  if (!S_ISREG(info.st_mode)) return fail<std::string>("Path does not point to a regular file");
  *size = static_cast<std::uint64_t>(info.st_size);
  // The limit itself is allowed: 52428800 bytes pass, 52428801 do not.
  if (*size > kMaxReadSize) {
    return fail<std::string>("File too large: " + std::to_string(*size) +
                             " bytes (max: " + std::to_string(kMaxReadSize) + " bytes)");
  }
  return Outcome<std::string>{*resolved, {}};
}

}  // namespace

std::optional<std::string> startup_file_problem(
    std::string_view file_path, const std::vector<std::string>& command_line_paths) {
  std::uint64_t size = 0;
  auto admitted = admit(std::string(file_path), command_line_paths, &size);
  if (!admitted.ok()) return admitted.error;
  // admit looks only at metadata, which is available even for a file without read permission; this
  // adds that question.
  if (::access(admitted.value->c_str(), R_OK) != 0)
    return "Failed to read file: " + os_error(errno);
  return std::nullopt;
}

Outcome<std::string> read_file_content(std::string_view file_path,
                                       const std::vector<std::string>& command_line_paths) {
  using shell::write_line;
  const std::string requested(file_path);
  write_line("Reading file content from: " + requested);
  std::uint64_t size = 0;
  auto admitted = admit(requested, command_line_paths, &size);
  if (!admitted.ok()) return admitted;
  const std::optional<std::string> resolved = std::move(admitted.value);
  auto too_large = [](std::uint64_t big) {
    return fail<std::string>("File too large: " + std::to_string(big) +
                             " bytes (max: " + std::to_string(kMaxReadSize) + " bytes)");
  };

  auto read_failure = [&](int code) {
    write_line("Failed to read file " + *resolved + ": " + os_error(code));
    return fail<std::string>("Failed to read file: " + os_error(code));
  };
  // O_NONBLOCK: should the entry have been swapped for a FIFO since the check,
  // opening it must not wait for a writer.
  const int fd = ::open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return read_failure(errno);
  struct stat opened {};
  // Repeats the type check on the descriptor, as the path may name another entry by now than when
  // admit looked.
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return fail<std::string>("Path does not point to a regular file");
  }
  // Some files (/proc) report size 0 but have content: read up to one byte
  // past the limit, whatever the metadata said.
  std::string bytes;
  // off_t is signed; a negative size would turn into a huge number in the conversion.
  const auto reported = static_cast<std::uint64_t>(std::max<off_t>(opened.st_size, 0));
  // One byte more than reported lets the end be seen without growing: for 1000 bytes the buffer
  // has 1001, the first read can fill 1000 and the next returns 0.
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kMaxReadSize + 1, reported + 1)));
  std::size_t used = 0;
  while (true) {
    if (used == bytes.size()) {
      // The buffer is full at one byte past the limit, which already proves the file too large, so
      // the rest is not read.
      if (used > kMaxReadSize) break;
      // Doubles the buffer, from at least 4096 bytes up to the limit plus one. A file reported as
      // empty starts with 1 byte and goes on with 4096.
      bytes.resize(std::min<std::size_t>(kMaxReadSize + 1, std::max<std::size_t>(used * 2, 4096)));
    }
    // There is always room at this point, so a result of 0 means the end of the file and not a
    // request for no bytes.
    const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return read_failure(code);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // `used` stops at 52428801, so the message takes the reported size when that is larger.
  if (used > kMaxReadSize) return too_large(std::max<std::uint64_t>(used, reported));
  // Cuts off the spare room, which also covers a file that got shorter after its size was taken.
  bytes.resize(used);
  write_line("Successfully read " + std::to_string(used) + " bytes from " + *resolved);
  return Outcome<std::string>{std::move(bytes), {}};
}

Outcome<std::optional<std::string>> export_file(shell::PlatformServices& services,
                                                std::span<const std::uint8_t> content,
                                                const std::string& default_filename,
                                                const std::string& filter_name,
                                                const std::string& extension) {
  using Result = Outcome<std::optional<std::string>>;
  const std::optional<std::string> chosen =
      services.save_dialog({default_filename, filter_name, extension});
  // Cancelling is a success: the outer optional holds an empty inner one. in_place is needed for
  // that, since a plain nullopt would leave the outer one empty and mean failure.
  if (!chosen) return Result{std::optional<std::optional<std::string>>(std::in_place), {}};
  // The chosen file is opened like any other on the main loop: one that is
  // not a regular file (a FIFO would block the window) is refused.
  const std::string_view bytes(reinterpret_cast<const char*>(content.data()), content.size());
  // O_TRUNC replaces the content of an existing file; with O_CREAT a new one gets the default mode
  // 0644, reduced by the umask.
  if (const auto failure = write_regular_file(*chosen, bytes, O_CREAT | O_TRUNC)) {
    return fail<std::optional<std::string>>(failure->error == kNotRegularFile
                                                ? "Path does not point to a regular file"
                                                : os_error(failure->error));
  }
  return Result{std::optional<std::optional<std::string>>(std::in_place, *chosen), {}};
}

}  // namespace vantir::commands

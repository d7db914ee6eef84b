// The two file commands: reading a file named on the command line from the
// user's folders, and saving bytes through the system's save dialog.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/platform.h"

namespace vantir::commands {

// 50 MiB, inclusive; the interface's MAX_FILE_SIZE.
inline constexpr std::uint64_t kMaxReadSize = 52428800;

template <typename T>
struct Outcome {
  std::optional<T> value;
  std::string error;  // set when !value
  bool ok() const { return value.has_value(); }
};

// Checks, in order: absolute path, canonical form, inside HOME / USERPROFILE /
// APPDATA / LOCALAPPDATA (read anew every call), metadata, a regular file (a
// FIFO or device would block the window), at most 50 MiB; then reads at most
// 50 MiB + 1 byte. Besides the folders, the exact files named on the
// program's command line (`command_line_paths`, as the start-up scan accepted
// them) are admitted wherever they lie.
Outcome<std::string> read_file_content(std::string_view file_path,
                                       const std::vector<std::string>& command_line_paths = {});

// Why a start-up file could not be read by `read_file_content`, without
// reading it; nothing when it could.
std::optional<std::string> startup_file_problem(std::string_view file_path,
                                                const std::vector<std::string>& command_line_paths);

// What open_regular_file reports, besides the system's error numbers, for an
// entry that is not a regular file.
inline constexpr int kNotRegularFile = -1;

// Opens `path` as open(2) would with `flags` (O_CREAT, O_TRUNC, O_APPEND, ...)
// and `mode`, but only a regular file: the open never waits (a FIFO without a
// reader would hold the calling thread for good), anything else (FIFO,
// device, socket) is refused, and O_TRUNC empties the file only once it is
// known to be one. The descriptor (blocking again), or -1 with `*error` set
// to the system's error number or kNotRegularFile.
int open_regular_file(const std::string& path, int flags, mode_t mode, int* error);

// Writes `bytes` to the regular file at `path` (opened with `flags` as
// above, O_WRONLY implied). Nothing on success; else the error number
// (kNotRegularFile included) and whether it happened on opening.
struct WriteFailure {
  int error = 0;
  bool on_open = false;
};
std::optional<WriteFailure> write_regular_file(const std::string& path, std::string_view bytes,
                                               int flags, mode_t mode = 0644);

// Shows the save dialog; nothing when cancelled (the value holds nullopt),
// else writes `content` to the chosen path and gives that path.
Outcome<std::optional<std::string>> export_file(shell::PlatformServices& services,
                                                std::span<const std::uint8_t> content,
                                                const std::string& default_filename,
                                                const std::string& filter_name,
                                                const std::string& extension);

}  // namespace vantir::commands

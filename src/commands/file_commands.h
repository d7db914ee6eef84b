// The two file commands: reading a file named on the command line from the
// user's folders, and saving bytes through the system's save dialog.
#pragma once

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

// Shows the save dialog; nothing when cancelled (the value holds nullopt),
// else writes `content` to the chosen path and gives that path.
Outcome<std::optional<std::string>> export_file(shell::PlatformServices& services,
                                                std::span<const std::uint8_t> content,
                                                const std::string& default_filename,
                                                const std::string& filter_name,
                                                const std::string& extension);

}  // namespace vantir::commands

// The file-system plugin: the read, metadata and write commands that the
// capability grants, each confined to the scopes the capability resolved for
// the call (fs_scope.h). Paths are absolute; the command works on the
// canonical path it was admitted with, and opens it without following a
// symbolic link that may have been put there since.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "plugins/fs_scope.h"
#include "plugins/plugins.h"
#include "shell/args.h"

namespace vantir::plugins {

using nlohmann::json;
using shell::IpcReply;

namespace {

std::string os_error() { return std::strerror(errno); }

// Reads a regular file whole; an error text on failure.
std::optional<std::string> read_regular(const std::string& path, std::string* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return "Failed to open " + path + ": " + os_error();
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return "Not a regular file: " + path;
  }
  out->clear();
  out->reserve(static_cast<std::size_t>(info.st_size));
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string error = "Failed to read " + path + ": " + os_error();
      ::close(fd);
      return error;
    }
    if (n == 0) break;
    out->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::nullopt;
}

std::optional<std::string> write_whole(const std::string& path, std::string_view bytes,
                                       bool append) {
  const int flags =
      O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return "Failed to open " + path + ": " + os_error();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string error = "Failed to write " + path + ": " + os_error();
      ::close(fd);
      return error;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return "Failed to write " + path + ": " + os_error();
  return std::nullopt;
}

json stat_record(const struct stat& info) {
  auto millis = [](const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  };
  return {{"isFile", S_ISREG(info.st_mode)},
          {"isDirectory", S_ISDIR(info.st_mode)},
          {"isSymlink", S_ISLNK(info.st_mode)},
          {"size", static_cast<std::uint64_t>(info.st_size)},
          {"mtime", millis(info.st_mtim)},
          {"atime", millis(info.st_atim)},
          {"mode", static_cast<std::uint32_t>(info.st_mode)},
          {"readonly", (info.st_mode & S_IWUSR) == 0}};
}

bool flag(const json& args, const char* key) {
  if (!args.is_object()) return false;
  auto options = args.find("options");
  if (options != args.end() && options->is_object()) {
    auto value = options->find(key);
    if (value != options->end() && value->is_boolean()) return value->get<bool>();
  }
  return false;
}

class FsPlugin : public shell::Plugin {
 public:
  std::string_view name() const override { return "fs"; }

  std::optional<IpcReply> handle(const shell::PluginCall& call) override {
    const std::string& command = call.command;
    const bool known = command == "read_file" || command == "read_text_file" ||
                       command == "exists" || command == "stat" || command == "lstat" ||
                       command == "read_dir" || command == "write_file" ||
                       command == "write_text_file" || command == "mkdir" || command == "remove";
    if (!known) return std::nullopt;
    shell::CommandArgs args(command, call.args);
    const std::string path = args.string("path");
    const bool creates =
        command == "write_file" || command == "write_text_file" || command == "mkdir";
    // exists answers false for a missing entry inside the scope, and refuses
    // outside it like every other command.
    const ScopeDecision decision = confine_path(
        path, call.scope, creates || command == "exists" ? PathUse::kCreate : PathUse::kExisting);
    if (!decision.canonical) return shell::error_reply(decision.refusal);
    const std::string& target = *decision.canonical;

    if (command == "read_file" || command == "read_text_file") {
      std::string bytes;
      if (auto error = read_regular(target, &bytes)) return shell::error_reply(*error);
      if (command == "read_text_file") return shell::value_reply(bytes);
      return shell::json_text_reply(shell::bytes_to_json_array(
          reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    if (command == "exists") {
      struct stat info {};
      return shell::value_reply(::lstat(target.c_str(), &info) == 0);
    }
    if (command == "stat" || command == "lstat") {
      // The admitted path is already resolved: lstat of the path as given
      // tells whether it was a link.
      struct stat info {};
      const int rc =
          command == "stat" ? ::stat(target.c_str(), &info) : ::lstat(path.c_str(), &info);
      if (rc != 0) return shell::error_reply("Failed to stat " + path + ": " + os_error());
      return shell::value_reply(stat_record(info));
    }
    if (command == "read_dir") {
      DIR* dir = ::opendir(target.c_str());
      if (dir == nullptr) return shell::error_reply("Failed to read " + path + ": " + os_error());
      json entries = json::array();
      while (const dirent* entry = ::readdir(dir)) {
        const std::string entry_name = entry->d_name;
        if (entry_name == "." || entry_name == "..") continue;
        struct stat info {};
        const bool ok = ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0;
        entries.push_back({{"name", entry_name},
                           {"isFile", ok && S_ISREG(info.st_mode)},
                           {"isDirectory", ok && S_ISDIR(info.st_mode)},
                           {"isSymlink", ok && S_ISLNK(info.st_mode)}});
      }
      ::closedir(dir);
      return shell::value_reply(entries);
    }
    if (command == "write_file" || command == "write_text_file") {
      std::string bytes;
      if (command == "write_text_file") {
        bytes = args.string("data");
      } else {
        const auto data = args.bytes("data");
        bytes.assign(data.begin(), data.end());
      }
      if (auto error = write_whole(target, bytes, flag(call.args, "append"))) {
        return shell::error_reply(*error);
      }
      return shell::value_reply(nullptr);
    }
    if (command == "mkdir") {
      std::error_code error;
      if (flag(call.args, "recursive")) {
        std::filesystem::create_directories(target, error);
      } else {
        std::filesystem::create_directory(target, error);
      }
      if (error) return shell::error_reply("Failed to create " + path + ": " + error.message());
      return shell::value_reply(nullptr);
    }
    // remove: the resolved entry, recursively only when asked for.
    std::error_code error;
    if (flag(call.args, "recursive")) {
      std::filesystem::remove_all(target, error);
    } else {
      std::filesystem::remove(target, error);
    }
    if (error) return shell::error_reply("Failed to remove " + path + ": " + error.message());
    return shell::value_reply(nullptr);
  }
};

}  // namespace

std::unique_ptr<shell::Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace vantir::plugins

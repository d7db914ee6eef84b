// The file-system plugin: the 24 read, metadata and write commands that the
// capability grants, each confined to the scopes the capability resolved for
// the call (fs_scope.h). Paths are absolute; the command works on the
// canonical path it was admitted with, and opens it without following a
// symbolic link that may have been put there since.
//
// Commands that keep something open (open, create, read_text_file_lines,
// watch) answer a resource id; read, write, seek, fstat, ftruncate,
// read_text_file_lines_next and unwatch work on it, and the core command
// `plugin:resources|close` closes it. They live in the shell's resource
// table, which closes them when the page goes. The scope check happens once,
// when the resource is made.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "commands/file_commands.h"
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
  // The same limit as the start-up file's read: whole-file reads hold the
  // file in memory (and the page once more).
  if (static_cast<std::uint64_t>(info.st_size) > commands::kMaxReadSize) {
    ::close(fd);
    return "File too large: " + std::to_string(info.st_size) +
           " bytes (max: " + std::to_string(commands::kMaxReadSize) + " bytes)";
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

// The text for a failed open of `path` (a path as the page gave it).
std::string open_failure(const std::string& path, int error) {
  if (error == commands::kNotRegularFile) return "Not a regular file: " + path;
  return "Failed to open " + path + ": " + std::strerror(error);
}

// Writes a regular file whole, never through a link nor into a FIFO (which
// would hold one of the few worker threads for good); an error text on failure.
std::optional<std::string> write_whole(const std::string& path, std::string_view bytes,
                                       bool append) {
  const auto failure = commands::write_regular_file(
      path, bytes, O_CREAT | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC));
  if (!failure) return std::nullopt;
  if (failure->on_open) return open_failure(path, failure->error);
  return "Failed to write " + path + ": " + std::strerror(failure->error);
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

std::int64_t number(const json& args, const char* key, std::int64_t fallback) {
  if (!args.is_object()) return fallback;
  auto value = args.find(key);
  if (value != args.end() && value->is_number_integer()) return value->get<std::int64_t>();
  return fallback;
}

// A directory watch: inotify on the admitted paths (and, when recursive, on
// every folder below them at the start), its events sent in order over the
// page's channel as {type, paths}.
class Watcher {
 public:
  // Its events go only to the page that asked for it (the current one).
  Watcher(shell::AppHandle app, std::int64_t channel)
      : app_(std::move(app)), channel_(channel), page_(app_.page()) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  }
  ~Watcher() { stop(); }

  std::optional<std::string> add(const std::string& path, bool recursive) {
    if (fd_ < 0) return "Failed to watch " + path + ": " + os_error();
    constexpr std::uint32_t kMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE |
                                    IN_DELETE_SELF | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;
    const int wd = ::inotify_add_watch(fd_, path.c_str(), kMask | IN_DONT_FOLLOW);
    if (wd < 0) return "Failed to watch " + path + ": " + os_error();
    folders_[wd] = path;
    if (recursive) {
      std::error_code error;
      for (auto it = std::filesystem::recursive_directory_iterator(path, error);
           !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error)) {
          const std::string sub = it->path().string();
          const int sub_wd = ::inotify_add_watch(fd_, sub.c_str(), kMask | IN_DONT_FOLLOW);
          if (sub_wd >= 0) folders_[sub_wd] = sub;
        }
      }
    }
    return std::nullopt;
  }

  void start() {
    thread_ = std::thread([this] { loop(); });
  }

  void stop() {
    if (stopping_.exchange(true)) return;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    if (channel_ >= 0) app_.end_channel(channel_, index_, page_);
  }

 private:
  void loop() {
    alignas(inotify_event) char buffer[16 * 1024];
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; n > 0 && at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        auto folder = folders_.find(event->wd);
        if (folder == folders_.end()) continue;
        std::string path = folder->second;
        if (event->len > 0) path += "/" + std::string(event->name);
        const char* type = nullptr;
        if (event->mask & (IN_CREATE | IN_MOVED_TO)) type = "create";
        if (event->mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) type = "modify";
        if (event->mask & (IN_DELETE | IN_DELETE_SELF | IN_MOVED_FROM)) type = "remove";
        if (type == nullptr || channel_ < 0) continue;
        app_.send_channel_message(channel_, index_++,
                                  {{"type", type}, {"paths", json::array({path})}}, page_);
      }
    }
  }

  shell::AppHandle app_;
  std::int64_t channel_;
  std::uint64_t page_;
  int fd_ = -1;
  std::map<int, std::string> folders_;  // written before start(), read by the thread only
  std::uint64_t index_ = 0;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

// What a resource id stands for: an open file, a line reader or a watch.
struct Resource : shell::Resource {
  enum class Kind { kFile, kLines, kWatch };
  Kind kind;
  std::string path;  // as the page gave it, for messages
  int fd = -1;
  std::string pending;      // line reader: bytes read past the last line handed out
  std::size_t scanned = 0;  // bytes of `pending` already known to hold no line break
  bool ended = false;
  std::unique_ptr<Watcher> watcher;
  std::mutex lock;  // one operation at a time on the same resource

  ~Resource() override {
    if (watcher) watcher->stop();
    if (fd >= 0) ::close(fd);
  }
};

// `read`: at most `len` bytes from the file's position, and never more than
// the program's read limit in one answer (a read may give fewer bytes than
// asked; the page reads on until it gets none). The buffer is no larger than
// what is left of the file.
std::optional<std::string> read_some(const Resource& file, std::int64_t len, std::string* out) {
  if (len < 0) return "invalid args `len` for command `read`: out of range";
  std::uint64_t want =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(len), commands::kMaxReadSize);
  struct stat info {};
  const off_t at = ::lseek(file.fd, 0, SEEK_CUR);
  if (at >= 0 && ::fstat(file.fd, &info) == 0 && S_ISREG(info.st_mode)) {
    const off_t left = info.st_size > at ? info.st_size - at : 0;
    want = std::min<std::uint64_t>(want, static_cast<std::uint64_t>(left));
  }
  out->assign(static_cast<std::size_t>(want), '\0');
  std::size_t got = 0;
  while (got < out->size()) {
    const ssize_t n = ::read(file.fd, out->data() + got, out->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "Failed to read " + file.path + ": " + os_error();
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out->resize(got);
  return std::nullopt;
}

IpcReply unknown_resource(std::int64_t rid) {
  return shell::error_reply("Unknown resource id " + std::to_string(rid));
}

class FsPlugin : public shell::Plugin {
 public:
  std::string_view name() const override { return "fs"; }

  std::optional<IpcReply> handle(const shell::PluginCall& call) override {
    const std::string& command = call.command;
    shell::CommandArgs args(command, call.args);
    if (command == "read" || command == "write" || command == "seek" || command == "fstat" ||
        command == "ftruncate" || command == "read_text_file_lines_next" || command == "unwatch") {
      return on_resource(call.app.resources(), command, args, call.args);
    }
    if (command == "copy_file") return copy_file(call, args);
    if (command == "rename") return rename(call, args);
    if (command == "watch") return watch(call, args);

    const bool known = command == "read_file" || command == "read_text_file" ||
                       command == "exists" || command == "stat" || command == "lstat" ||
                       command == "read_dir" || command == "write_file" ||
                       command == "write_text_file" || command == "mkdir" || command == "remove" ||
                       command == "open" || command == "create" || command == "truncate" ||
                       command == "read_text_file_lines";
    if (!known) return std::nullopt;
    const std::string path = args.string("path");
    const bool open_creates =
        command == "open" && (flag(call.args, "create") || flag(call.args, "createNew"));
    const bool creates = command == "write_file" || command == "write_text_file" ||
                         command == "mkdir" || command == "create" || open_creates;
    // exists answers false for a missing entry inside the scope, and refuses
    // outside it like every other command.
    const PathUse use = command == "mkdir" && flag(call.args, "recursive") ? PathUse::kCreateDeep
                        : creates || command == "exists"                   ? PathUse::kCreate
                                                                           : PathUse::kExisting;
    const ScopeDecision decision = confine_path(path, call.scope, use);
    if (!decision.canonical) return shell::error_reply(decision.refusal);
    const std::string& target = *decision.canonical;

    if (command == "read_file" || command == "read_text_file") {
      std::string bytes;
      if (auto error = read_regular(target, &bytes)) return shell::error_reply(*error);
      if (command == "read_text_file") return shell::value_reply(bytes);
      return shell::json_text_reply(shell::bytes_to_json_array(
          reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    if (command == "open" || command == "create" || command == "read_text_file_lines") {
      return open_resource(call.app.resources(), command, path, target, call.args);
    }
    if (command == "truncate") {
      int open_error = 0;
      const int fd = commands::open_regular_file(target, O_WRONLY | O_NOFOLLOW, 0, &open_error);
      if (fd < 0) return shell::error_reply(open_failure(path, open_error));
      const int rc = ::ftruncate(fd, number(call.args, "len", 0));
      const std::string error = rc != 0 ? os_error() : "";
      ::close(fd);
      if (rc != 0) return shell::error_reply("Failed to truncate " + path + ": " + error);
      return shell::value_reply(nullptr);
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
    // remove: the resolved entry, recursively only when asked for; never a
    // folder that holds the program's.
    if (holds_program_folder(target)) {
      return shell::error_reply("Path is outside the allowed scope: " + path);
    }
    std::error_code error;
    if (flag(call.args, "recursive")) {
      std::filesystem::remove_all(target, error);
    } else {
      std::filesystem::remove(target, error);
    }
    if (error) return shell::error_reply("Failed to remove " + path + ": " + error.message());
    return shell::value_reply(nullptr);
  }

 private:
  // open (options read, write, append, truncate, create, createNew; read
  // alone when none is given), create (a new or emptied file for writing) and
  // read_text_file_lines (a line reader): a resource id.
  IpcReply open_resource(shell::ResourceTable& resources, const std::string& command,
                         const std::string& path, const std::string& target, const json& args) {
    int flags = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_RDONLY;
    if (command == "create") {
      flags = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_RDWR | O_CREAT | O_TRUNC;
    } else if (command == "open") {
      const bool append = flag(args, "append");
      const bool write = flag(args, "write") || append;
      const bool read = flag(args, "read") || !write;
      flags = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW |
              (read && write ? O_RDWR
               : write       ? O_WRONLY
                             : O_RDONLY) |
              (append ? O_APPEND : 0) | (flag(args, "truncate") ? O_TRUNC : 0) |
              (flag(args, "create") ? O_CREAT : 0) |
              (flag(args, "createNew") ? O_CREAT | O_EXCL : 0);
    }
    int open_error = 0;
    const int fd = commands::open_regular_file(target, flags, 0644, &open_error);
    if (fd < 0) return shell::error_reply(open_failure(path, open_error));
    auto resource = std::make_shared<Resource>();
    resource->kind =
        command == "read_text_file_lines" ? Resource::Kind::kLines : Resource::Kind::kFile;
    resource->path = path;
    resource->fd = fd;
    return shell::value_reply(resources.add(std::move(resource)));
  }

  IpcReply on_resource(shell::ResourceTable& resources, const std::string& command,
                       const shell::CommandArgs& args, const json& raw) {
    const std::int64_t rid = args.integer("rid");
    auto resource = resources.get<Resource>(rid);
    const bool lines = command == "read_text_file_lines_next";
    const bool watch = command == "unwatch";
    if (!resource || (resource->kind == Resource::Kind::kLines) != lines ||
        (resource->kind == Resource::Kind::kWatch) != watch) {
      return unknown_resource(rid);
    }
    if (watch) {
      resources.close(rid);
      resource->watcher->stop();
      return shell::value_reply(nullptr);
    }
    std::lock_guard guard(resource->lock);
    const int fd = resource->fd;
    const std::string& path = resource->path;
    if (lines) return next_line(resources, rid, *resource);
    if (command == "read") {
      std::string bytes;
      if (auto error = read_some(*resource, args.integer("len"), &bytes)) {
        return shell::error_reply(*error);
      }
      return shell::json_text_reply(shell::bytes_to_json_array(
          reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    if (command == "write") {
      const auto data = args.bytes("data");
      std::size_t done = 0;
      while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return shell::error_reply("Failed to write " + path + ": " + os_error());
        done += static_cast<std::size_t>(n);
      }
      return shell::value_reply(done);
    }
    if (command == "seek") {
      const std::int64_t whence = number(raw, "whence", 0);
      if (whence < 0 || whence > 2) {
        return shell::error_reply("invalid args `whence` for command `seek`: 0, 1 or 2");
      }
      const off_t at = ::lseek(fd, static_cast<off_t>(args.integer("offset")),
                               whence == 0   ? SEEK_SET
                               : whence == 1 ? SEEK_CUR
                                             : SEEK_END);
      if (at < 0) return shell::error_reply("Failed to seek " + path + ": " + os_error());
      return shell::value_reply(static_cast<std::int64_t>(at));
    }
    if (command == "fstat") {
      struct stat info {};
      if (::fstat(fd, &info) != 0) {
        return shell::error_reply("Failed to stat " + path + ": " + os_error());
      }
      return shell::value_reply(stat_record(info));
    }
    // ftruncate
    if (::ftruncate(fd, number(raw, "len", 0)) != 0) {
      return shell::error_reply("Failed to truncate " + path + ": " + os_error());
    }
    return shell::value_reply(nullptr);
  }

  // The next line without its line break; null once the file has ended, and
  // the reader is then closed. A line longer than the program's read limit is
  // refused and the reader closed: the page would get it as one answer (a
  // file without line breaks is otherwise read whole into memory).
  IpcReply next_line(shell::ResourceTable& resources, std::int64_t rid, Resource& reader) {
    constexpr std::size_t kLimit = commands::kMaxReadSize;
    while (true) {
      // Only the bytes added since the last look are searched, so a long line
      // costs one pass, not one per piece read.
      const std::size_t newline = reader.pending.find('\n', reader.scanned);
      if (newline != std::string::npos) {
        std::size_t end = newline;
        if (end > 0 && reader.pending[end - 1] == '\r') --end;
        if (end > kLimit) return line_too_long(resources, rid, reader);
        std::string line = reader.pending.substr(0, end);
        reader.pending.erase(0, newline + 1);
        reader.scanned = 0;
        return shell::value_reply(line);
      }
      reader.scanned = reader.pending.size();
      // One byte more may still be the "\r" of a "\r\n".
      if (reader.pending.size() > kLimit + (reader.ended ? 0 : 1)) {
        return line_too_long(resources, rid, reader);
      }
      if (reader.ended) {
        if (!reader.pending.empty()) {
          reader.scanned = 0;
          return shell::value_reply(std::exchange(reader.pending, std::string()));
        }
        resources.close(rid);
        return shell::value_reply(nullptr);
      }
      char buffer[64 * 1024];
      const ssize_t n = ::read(reader.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return shell::error_reply("Failed to read " + reader.path + ": " + os_error());
      if (n == 0) reader.ended = true;
      reader.pending.append(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
    }
  }

  static IpcReply line_too_long(shell::ResourceTable& resources, std::int64_t rid,
                                Resource& reader) {
    const std::string text =
        "Line too long in " + reader.path + ": more than " +
        std::to_string(commands::kMaxReadSize) +
        " bytes without a line break (max: " + std::to_string(commands::kMaxReadSize) + " bytes)";
    std::string().swap(reader.pending);
    resources.close(rid);
    return shell::error_reply(text);
  }

  IpcReply copy_file(const shell::PluginCall& call, const shell::CommandArgs& args) {
    const std::string from = args.string("fromPath");
    const std::string to = args.string("toPath");
    const ScopeDecision source = confine_path(from, call.scope, PathUse::kExisting);
    if (!source.canonical) return shell::error_reply(source.refusal);
    const ScopeDecision target = confine_path(to, call.scope, PathUse::kCreate);
    if (!target.canonical) return shell::error_reply(target.refusal);
    std::string bytes;
    if (auto error = read_regular(*source.canonical, &bytes)) return shell::error_reply(*error);
    if (auto error = write_whole(*target.canonical, bytes, false)) {
      return shell::error_reply(*error);
    }
    return shell::value_reply(nullptr);
  }

  IpcReply rename(const shell::PluginCall& call, const shell::CommandArgs& args) {
    const std::string from = args.string("oldPath");
    const std::string to = args.string("newPath");
    const ScopeDecision source = confine_path(from, call.scope, PathUse::kExisting);
    if (!source.canonical) return shell::error_reply(source.refusal);
    const ScopeDecision target = confine_path(to, call.scope, PathUse::kCreate);
    if (!target.canonical) return shell::error_reply(target.refusal);
    // Moving a folder that holds the program's takes that along; moving one
    // into its place could bring a program of the page's own.
    if (holds_program_folder(*source.canonical)) {
      return shell::error_reply("Path is outside the allowed scope: " + from);
    }
    if (holds_program_folder(*target.canonical)) {
      return shell::error_reply("Path is outside the allowed scope: " + to);
    }
    if (::rename(source.canonical->c_str(), target.canonical->c_str()) != 0) {
      return shell::error_reply("Failed to rename " + from + ": " + os_error());
    }
    return shell::value_reply(nullptr);
  }

  // watch {paths, options: {recursive}, onEvent: channel}: a resource id.
  IpcReply watch(const shell::PluginCall& call, const shell::CommandArgs& args) {
    const json& paths = args.value("paths");
    if (!paths.is_array() || paths.empty()) {
      return shell::error_reply("invalid args `paths` for command `watch`: a list of paths");
    }
    const std::int64_t channel = shell::channel_argument(call.args, "onEvent").value_or(-1);
    auto watcher = std::make_unique<Watcher>(call.app, channel);
    for (const auto& entry : paths) {
      if (!entry.is_string()) {
        return shell::error_reply("invalid args `paths` for command `watch`: a list of paths");
      }
      const ScopeDecision decision =
          confine_path(entry.get<std::string>(), call.scope, PathUse::kExisting);
      if (!decision.canonical) return shell::error_reply(decision.refusal);
      if (auto error = watcher->add(*decision.canonical, flag(call.args, "recursive"))) {
        return shell::error_reply(*error);
      }
    }
    watcher->start();
    auto resource = std::make_shared<Resource>();
    resource->kind = Resource::Kind::kWatch;
    resource->path = paths.front().get<std::string>();
    resource->watcher = std::move(watcher);
    return shell::value_reply(call.app.resources().add(std::move(resource)));
  }
};

}  // namespace

std::optional<std::string> fs_read_file(const std::string& path, const shell::ResolvedScope& scope,
                                        std::string* bytes) {
  const ScopeDecision decision = confine_path(path, scope, PathUse::kExisting);
  if (!decision.canonical) return decision.refusal;
  return read_regular(*decision.canonical, bytes);
}

std::optional<std::string> fs_read_open_file(shell::ResourceTable& resources, std::int64_t rid,
                                             std::int64_t len, std::string* bytes) {
  auto resource = resources.get<Resource>(rid);
  if (!resource || resource->kind != Resource::Kind::kFile) {
    return "Unknown resource id " + std::to_string(rid);
  }
  std::lock_guard guard(resource->lock);
  return read_some(*resource, len, bytes);
}

std::unique_ptr<shell::Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace vantir::plugins

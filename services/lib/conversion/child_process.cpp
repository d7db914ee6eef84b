/*
 * Starts a converter program in its own process group, polls it until it exits, overruns its
 * deadline or is called off, and kills the whole group in each case. Running groups and scratch
 * folders are recorded in a shared control under one mutex. Its stop() sets a flag that refuses
 * new entries, kills the recorded groups and waits for their owners to clean up before removing
 * leftover folders itself. Processor time of a group is summed from /proc.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace vantir::services {

namespace fs = std::filesystem;

bool ConversionWatch::cancelled() const {
  return (control && control->stopping()) || (abandoned && abandoned());
}

ChildResult run_child(const ConversionWatch& watch, const std::vector<std::string>& args,
                      std::chrono::steady_clock::time_point deadline, const ChildIo& io) {
  using Outcome = ChildResult::Outcome;
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must stay unchanged until the spawn is
  // done.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, io.output.empty() ? "/dev/null" : io.output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // File actions run in the order they were added, so a relative output path is resolved before
  // the folder changes.
  if (!io.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, io.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  // Group 0 makes the child lead a new group whose id is its own pid; that is why kill(-pid) below
  // reaches its helpers too.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  // An empty mask, so that signals blocked in the calling thread are not blocked in the child.
  posix_spawnattr_setsigmask(&attr, &none);
  // The child's own temporary files (LibreOffice leaves some when killed)
  // go below `temp`, removed with the conversion's scratch folder.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "TMPDIR=", 7) != 0) env_text.emplace_back(*e);
  }
  if (!io.temp.empty()) env_text.push_back("TMPDIR=" + io.temp.string());
  std::vector<char*> env;
  // Pointers are taken only when env_text has stopped growing, since growth could move the
  // strings.
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  auto spawn = [&]() -> pid_t {
    pid_t pid = -1;
    return posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), env.data()) == 0 ? pid : -1;
  };
  bool refused = false;
  const pid_t pid = watch.control ? watch.control->start_group(spawn, refused) : spawn();
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // Tested before the pid, which is -1 both for a refusal and for a failed spawn.
  if (refused) return {Outcome::kCancelled, 0};
  if (pid < 0) return {Outcome::kNotStarted, 0};
  if (io.group) *io.group = pid;
  auto end = [&](ChildResult result) {
    kill(-pid, SIGKILL);  // the group: helpers left behind included
    if (watch.control) watch.control->forget_group(pid);
    return result;
  };
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    // An exit with code 3 gives 3; a child ended by a signal gives 128, whichever signal it was.
    if (done == pid) return end({Outcome::kExited, WIFEXITED(status) ? WEXITSTATUS(status) : 128});
    if (done < 0) return end({Outcome::kNotStarted, 0});
    // Asked once per round, so the answer that ends the child also decides between kCancelled and
    // kTimedOut.
    const bool called_off = watch.cancelled();
    if (called_off || std::chrono::steady_clock::now() >= deadline) {
      kill(-pid, SIGKILL);
      // Blocks until the killed child is reaped; otherwise it would stay behind as a zombie.
      waitpid(pid, &status, 0);
      return end({called_off ? Outcome::kCancelled : Outcome::kTimedOut, 0});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

double group_cpu_seconds(pid_t group) {
  static const double kTicks = static_cast<double>(sysconf(_SC_CLK_TCK));
  unsigned long long ticks = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    // A process may end between the listing and the read; it is then skipped.
    if (!std::getline(in, stat)) continue;
    // After the command name (which may hold spaces): state, ppid, pgrp, ...
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int pgrp = 0;
    unsigned long long utime = 0, stime = 0;
    long long cutime = 0, cstime = 0;
    // Reading starts two characters after the last ")", at the state. For "12 (a b) S 1 12 ..."
    // the group read is 12. Five values must be converted: the group and the four times.
    if (std::sscanf(stat.c_str() + close + 2,
                    "%*c %*d %d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %lld %lld", &pgrp, &utime,
                    &stime, &cutime, &cstime) != 5 ||
        pgrp != group) {
      continue;
    }
    ticks += utime + stime + static_cast<unsigned long long>(std::max(cutime + cstime, 0LL));
  }
  // Ticks become seconds: at 100 ticks a second, 250 ticks are 2.5.
  return static_cast<double>(ticks) / kTicks;
}

ScratchDir::ScratchDir(ConversionControl* control) : control_(control) {
  std::string pattern = (fs::temp_directory_path() / "vantir-docx-XXXXXX").string();
  // mkdtemp() replaces the X's in place, so `pattern` then holds the folder's real name.
  if (!mkdtemp(pattern.data())) return;
  // A stopping control takes no more folders, so this one is removed at once and path_ stays
  // empty.
  if (control_ && !control_->add_folder(pattern)) {
    std::error_code ec;
    fs::remove_all(pattern, ec);
    return;
  }
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  // Forgotten only after the removal, so stop() does not finish waiting while the folder is still
  // being deleted.
  if (control_) control_->forget_folder(path_);
}

bool ConversionControl::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

pid_t ConversionControl::start_group(const std::function<pid_t()>& spawn, bool& refused) {
  // Started and recorded under the lock: stop() either sees the group or
  // keeps it from starting.
  std::lock_guard lock(mutex_);
  refused = stopping_;
  if (refused) return -1;
  const pid_t pid = spawn();
  if (pid > 0) groups_.insert(pid);
  return pid;
}

void ConversionControl::forget_group(pid_t group) {
  {
    std::lock_guard lock(mutex_);
    groups_.erase(group);
  }
  idle_.notify_all();
}

bool ConversionControl::add_folder(const fs::path& folder) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  folders_.insert(folder);
  return true;
}

void ConversionControl::forget_folder(const fs::path& folder) {
  {
    std::lock_guard lock(mutex_);
    folders_.erase(folder);
  }
  idle_.notify_all();
}

void ConversionControl::stop(std::chrono::milliseconds grace) {
  std::unique_lock lock(mutex_);
  // Set under the lock that start_group() and add_folder() take, so neither set can grow during
  // the wait below.
  stopping_ = true;
  for (pid_t group : groups_) kill(-group, SIGKILL);
  // The conversions see the flag within a moment, reap their children and
  // remove their folders themselves; what a stuck one leaves is removed here.
  idle_.wait_for(lock, grace, [&] { return groups_.empty() && folders_.empty(); });
  // Groups still recorded after the grace period are killed again before their folders go.
  for (pid_t group : groups_) kill(-group, SIGKILL);
  for (const auto& folder : folders_) {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
}

}  // namespace vantir::services

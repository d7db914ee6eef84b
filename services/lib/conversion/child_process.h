// The children a conversion runs (LibreOffice, qpdf, poppler's tools) and
// the control that ends them all when the services stop.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vantir::services {

// The conversions under way: the process groups of their children and their
// scratch folders. Stopping the services stops them all, so no LibreOffice
// or qpdf process and no scratch file outlives the services.
class ConversionControl {
 public:
  // Kills every child's process group, waits up to `grace` for the
  // conversions to end and clean up, then removes whatever folder of theirs
  // is left. No conversion starts a child afterwards.
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(1500));
  bool stopping() const;

  // Starts a child with `spawn` (which answers its pid, or -1) unless the
  // services are stopping, and keeps its process group (the child's own)
  // until forget_group(). Answers the pid, or -1 when it did not start;
  // `refused` is set when that was because the services are stopping.
  pid_t start_group(const std::function<pid_t()>& spawn, bool& refused);
  void forget_group(pid_t group);
  // False when stopping: the folder must not be used.
  bool add_folder(const std::filesystem::path& folder);
  void forget_folder(const std::filesystem::path& folder);

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  bool stopping_ = false;
  std::set<pid_t> groups_;
  std::set<std::filesystem::path> folders_;
};

// What a conversion checks while it waits on its children: the services
// stopping (`control`) and the client giving up (`abandoned`). Either ends
// the children's process groups at once.
struct ConversionWatch {
  ConversionControl* control = nullptr;
  std::function<bool()> abandoned;
  bool cancelled() const;
};

// How a child ended.
struct ChildResult {
  enum class Outcome {
    kExited,      // ran to its end: `exit_code` (128 when a signal ended it)
    kNotStarted,  // the program could not be started
    kTimedOut,    // overran its deadline and was killed
    kCancelled,   // the watch called it off and it was killed
  };
  Outcome outcome = Outcome::kExited;
  int exit_code = 0;

  bool succeeded() const { return outcome == Outcome::kExited && exit_code == 0; }
};

struct ChildIo {
  std::filesystem::path output;  // standard output; discarded when empty
  std::filesystem::path cwd;     // working folder; the services' when empty
  std::filesystem::path temp;    // TMPDIR of the child; unchanged when empty
  pid_t* group = nullptr;        // set to the child's process group once started
};

// The processor time the live processes of `group` have used, with that of
// their children they have waited for, in seconds.
double group_cpu_seconds(pid_t group);

// Runs `args` (the program looked up on PATH) in a process group of its own
// (LibreOffice starts helpers), standard input and error discarded; the
// whole group is killed when it ends, overruns `deadline` or is called off.
ChildResult run_child(const ConversionWatch& watch, const std::vector<std::string>& args,
                      std::chrono::steady_clock::time_point deadline, const ChildIo& io = {});

// A scratch folder removed with everything in it when the request ends;
// known to the control meanwhile, which removes it if the services stop
// first. Empty path: none could be made (or the services are stopping).
class ScratchDir {
 public:
  explicit ScratchDir(ConversionControl* control);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  ConversionControl* control_;
  std::filesystem::path path_;
};

}  // namespace vantir::services

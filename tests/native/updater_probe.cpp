// A stand-in for an installed old program: it asks the feed named by its first
// argument for an update, verifies it against the key of its second, installs
// it over its own executable and starts that again with the same arguments,
// as the desktop program does after the page's restart request.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lib.h"
#include "plugins/updater_core.h"

namespace {

// The state letter of a process ('Z' for a zombie); 0 when it is gone.
char process_state(const std::string& pid) {
  std::ifstream file("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), {});
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantir;
  if (argc < 3) return 2;
  // The restart's children: "--child-before-exec" starts a child that ends
  // soon, like the old web view's processes, then replaces itself (as the
  // restart does) with "--after-exec <child>", which starts like the program
  // and answers 0 when the child did not stay a zombie.
  if (std::string(argv[1]) == "--child-before-exec") {
    const pid_t child = ::fork();
    if (child == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ::_exit(0);
    }
    const std::string id = std::to_string(child);
    const std::string self = plugins::current_executable();
    char after[] = "--after-exec";
    std::vector<char*> args = {argv[0], after, const_cast<char*>(id.c_str()), argv[2], nullptr};
    ::execv(self.c_str(), args.data());
    return 7;
  }
  if (std::string(argv[1]) == "--after-exec") {
    const auto reaped =
        std::string(argv[3]) == "reap" ? vantir::reap_inherited_children() : std::vector<int>{};
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const char state = process_state(argv[2]);
    std::printf("%zu %c\n", reaped.size(), state ? state : '-');
    return state == 0 ? 0 : 1;
  }
  const std::string self = plugins::current_executable();
  plugins::UpdaterNetwork network;
  network.allow_loopback_http = true;
  const shell::Version current = shell::parse_version("2.19.3");
  auto offer = plugins::check_for_update({argv[1]}, current, network);
  if (!offer.ok() || !*offer.value) {
    std::fprintf(stderr, "no update: %s\n", offer.error.c_str());
    return 3;
  }
  auto file = plugins::download((*offer.value)->url, network, {}, plugins::folder_of(self));
  if (!file.ok()) return 4;
  if (auto bad = plugins::verify_update(argv[2], **offer.value, *file.value, current)) {
    std::fprintf(stderr, "refused: %s\n", bad->c_str());
    return 5;
  }
  if (plugins::install_executable(self, std::move(*file.value))) return 6;
  std::fflush(stdout);
  ::execv(self.c_str(), argv);
  return 7;
}

// A stand-in for an installed old program: it asks the feed named by its first
// argument for an update, verifies it against the key of its second, installs
// it over its own executable and starts that again with the same arguments,
// as the desktop program does after the page's restart request.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plugins/updater_core.h"

int main(int argc, char** argv) {
  using namespace vantir;
  if (argc < 3) return 2;
  const std::string self = plugins::current_executable();
  plugins::UpdaterNetwork network;
  network.allow_loopback_http = true;
  const shell::Version current = shell::parse_version("2.19.3");
  auto offer = plugins::check_for_update({argv[1]}, current, network);
  if (!offer.ok() || !*offer.value) {
    std::fprintf(stderr, "no update: %s\n", offer.error.c_str());
    return 3;
  }
  auto bytes = plugins::download((*offer.value)->url, network, {});
  if (!bytes.ok()) return 4;
  if (auto bad = plugins::verify_update(argv[2], **offer.value, *bytes.value, current)) {
    std::fprintf(stderr, "refused: %s\n", bad->c_str());
    return 5;
  }
  if (plugins::install_executable(self, *bytes.value)) return 6;
  std::fflush(stdout);
  ::execv(self.c_str(), argv);
  return 7;
}

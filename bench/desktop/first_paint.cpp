// Starts a program and watches the X screen until its interface is painted:
// the moment at least --min-pixels pixels of the colour --match (within
// --tolerance per channel) are on screen. Then, after --settle ms, it adds up
// the memory (PSS) of the program and every process below it (web and
// network processes included), prints one JSON line and ends the program.
//   first-paint --match 87a96b --min-pixels 2000 [--tolerance 6] [--settle 2000]
//               [--timeout 60000] [--dump shot.ppm] -- program [args...]
// With --region X,Y,W,H --dark N instead of --match, the interface counts as
// painted once the region is mostly white (a page is shown there: at least
// half of it with every channel at 250 or above) and at least --min-pixels of its
// pixels are dark (every channel below N): the page's text is drawn. (The
// empty screen is black, so dark pixels alone say nothing.)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  unsigned long colour = 0x87a96b;
  int tolerance = 6;
  long min_pixels = 2000;
  int settle_ms = 2000;
  int timeout_ms = 60000;
  std::string dump;
  std::vector<char*> command;
  bool region = false;
  int rx = 0, ry = 0, rw = 0, rh = 0;
  int dark = 100;
};

// Dark pixels of the region, or -1 while the region is not mostly light.
long count_region(XImage* image, const Options& o) {
  long dark = 0, light = 0;
  for (int y = o.ry; y < o.ry + o.rh && y < image->height; ++y) {
    for (int x = o.rx; x < o.rx + o.rw && x < image->width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
      if (r < o.dark && g < o.dark && b < o.dark) ++dark;
      if (r >= 250 && g >= 250 && b >= 250) ++light;
    }
  }
  return light * 2 >= static_cast<long>(o.rw) * o.rh ? dark : -1;
}

long count_matches(XImage* image, const Options& o) {
  const int r0 = (o.colour >> 16) & 0xff, g0 = (o.colour >> 8) & 0xff, b0 = o.colour & 0xff;
  long count = 0;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
      if (std::abs(r - r0) <= o.tolerance && std::abs(g - g0) <= o.tolerance &&
          std::abs(b - b0) <= o.tolerance) {
        ++count;
      }
    }
  }
  return count;
}

void dump_ppm(XImage* image, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << image->width << " " << image->height << "\n255\n";
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      const char rgb[3] = {static_cast<char>((p >> 16) & 0xff), static_cast<char>((p >> 8) & 0xff),
                           static_cast<char>(p & 0xff)};
      out.write(rgb, 3);
    }
  }
}

std::map<int, int> parents() {
  std::map<int, int> result;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    int ppid;
    rest >> state >> ppid;
    result[std::stoi(name)] = ppid;
  }
  return result;
}

std::vector<int> tree(int root) {
  const auto parent_of = parents();
  std::vector<int> found = {root};
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (const auto& [pid, ppid] : parent_of) {
      if (ppid == found[i]) found.push_back(pid);
    }
  }
  return found;
}

long field_kb(int pid, const char* file, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return 0;
}

std::string process_name(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--match")
      o.colour = std::stoul(next(), nullptr, 16);
    else if (a == "--tolerance")
      o.tolerance = std::stoi(next());
    else if (a == "--min-pixels")
      o.min_pixels = std::stol(next());
    else if (a == "--settle")
      o.settle_ms = std::stoi(next());
    else if (a == "--timeout")
      o.timeout_ms = std::stoi(next());
    else if (a == "--region") {
      o.region = std::sscanf(next().c_str(), "%d,%d,%d,%d", &o.rx, &o.ry, &o.rw, &o.rh) == 4;
    } else if (a == "--dark")
      o.dark = std::atoi(next().c_str());
    else if (a == "--dump")
      o.dump = next();
  }
  for (; i < argc; ++i) o.command.push_back(argv[i]);
  if (o.command.empty()) {
    std::fprintf(stderr, "first-paint: no program given\n");
    return 2;
  }
  o.command.push_back(nullptr);

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "first-paint: no display\n");
    return 2;
  }
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);

  // Nothing of the program may be on screen before it starts.
  XImage* before =
      XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  const long baseline = o.region ? 0 : count_matches(before, o);
  XDestroyImage(before);

  const auto started = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    execvp(o.command[0], o.command.data());
    std::perror("first-paint: exec");
    _exit(127);
  }
  setpgid(child, child);

  long painted_ms = -1;
  long matches = 0;
  while (true) {
    const long elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    if (elapsed > o.timeout_ms) break;
    XImage* image =
        XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    matches = o.region ? count_region(image, o) : count_matches(image, o) - baseline;
    XDestroyImage(image);
    if (matches >= o.min_pixels) {
      painted_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
      break;
    }
    int status;
    if (waitpid(child, &status, WNOHANG) == child) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  std::this_thread::sleep_for(std::chrono::milliseconds(o.settle_ms));
  if (!o.dump.empty()) {
    XImage* image =
        XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    dump_ppm(image, o.dump);
    XDestroyImage(image);
  }
  long total_pss = 0;
  std::ostringstream processes;
  bool first = true;
  for (const int pid : tree(child)) {
    const long pss = field_kb(pid, "smaps_rollup", "Pss");
    if (pss == 0) continue;
    total_pss += pss;
    processes << (first ? "" : ",") << "{\"name\":\"" << process_name(pid)
              << "\",\"pssKiB\":" << pss << "}";
    first = false;
  }
  std::printf("{\"paintedMs\":%ld,\"matches\":%ld,\"pssKiB\":%ld,\"processes\":[%s]}\n", painted_ms,
              matches, total_pss, processes.str().c_str());
  std::fflush(stdout);

  // End the whole tree: the program first, then anything left of it.
  const auto members = tree(child);
  kill(-child, SIGTERM);
  for (const int pid : members) kill(pid, SIGTERM);
  for (int k = 0; k < 60; ++k) {
    int status;
    if (waitpid(child, &status, WNOHANG) == child) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (const int pid : members) kill(pid, SIGKILL);
  waitpid(child, nullptr, WNOHANG);
  XCloseDisplay(display);
  return painted_ms >= 0 ? 0 : 1;
}

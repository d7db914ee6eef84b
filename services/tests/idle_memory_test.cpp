// The program's memory once large uploads are done: what their bodies held
// goes back, so an idle server stays near its idle size however many files
// were uploaded.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace vantir::services {
namespace {

using Clock = std::chrono::steady_clock;

const httplib::Headers kProject = {{"X-Appwrite-Project", "vantirpdf-local"}};
const std::string kFiles = "/v1/storage/buckets/shared-files/files";

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The services program on a free port, ended with SIGTERM.
class Program {
 public:
  Program(const std::string& web_root, const std::string& data_dir) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execl(VANTIR_SERVICES_BIN, VANTIR_SERVICES_BIN, "--web-root", web_root.c_str(), "--data-dir",
            data_dir.c_str(), "--port", "0", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* stream = fdopen(out[0], "r");
    char line[256] = {};
    if (fgets(line, sizeof line, stream)) {
      sscanf(line, "listening on http://127.0.0.1:%d\n", &port_);
    }
    fclose(stream);
  }
  ~Program() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  pid_t pid() const { return pid_; }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// Uploads `size` bytes as the newer SDK does: chunks of 5 MiB, several sent
// at once on their own connections. True when every chunk was taken.
bool upload(int port, const std::string& id, size_t size) {
  constexpr size_t kChunk = size_t{5} << 20;
  const std::string bytes(kChunk, 'x');
  const size_t chunks = (size + kChunk - 1) / kChunk;
  std::atomic<size_t> next{0};
  std::atomic<bool> ok{true};
  // The first chunk creates the upload; the others follow it.
  auto send = [&](httplib::Client& cli, size_t index) {
    const size_t start = index * kChunk;
    const size_t length = std::min(kChunk, size - start);
    httplib::Headers headers = kProject;
    headers.emplace("x-appwrite-id", id);
    headers.emplace("content-range", "bytes " + std::to_string(start) + "-" +
                                         std::to_string(start + length - 1) + "/" +
                                         std::to_string(size));
    httplib::MultipartFormDataItems form = {
        {"fileId", id, "", ""},
        {"file", bytes.substr(0, length), "big.bin", "application/octet-stream"}};
    auto res = cli.Post(kFiles, headers, form);
    if (!res || res->status != 201) ok = false;
  };
  {
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(120);
    cli.set_write_timeout(120);
    send(cli, 0);
  }
  next = 1;
  std::vector<std::thread> senders;
  for (int t = 0; t < 6; ++t) {
    senders.emplace_back([&] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_read_timeout(120);
      cli.set_write_timeout(120);
      for (size_t i; (i = next++) < chunks;) send(cli, i);
    });
  }
  for (auto& s : senders) s.join();
  return ok;
}

// After two uploads have brought the server to its working size, more
// uploads of 90 MiB leave it (once idle) within a bounded margin of that
// size: a body kept after its answer would add 90 MiB for each.
TEST(IdleMemory, LargeUploadsLeaveTheIdleServerNearItsSize) {
  testing::TempDir web, data;
  web.write("index.html", "<!doctype html>");
  Program program(web.path().string(), data.path().string());
  ASSERT_GT(program.port(), 0);
  constexpr size_t kSize = size_t{90} << 20;
  // Two uploads bring every thread's allocator arena to its working size.
  ASSERT_TRUE(upload(program.port(), "warm", kSize));
  ASSERT_TRUE(upload(program.port(), "warm2", kSize));

  // Resident memory once the first upload was answered: the working size.
  const long working = resident_kib(program.pid());
  ASSERT_GT(working, 0);

  // It settles once the server is idle (a connection's thread may still be
  // ending): waited for until it is within bounds.
  auto settled_kib = [&](long at_most) {
    long lowest = resident_kib(program.pid());
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (lowest > at_most && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      lowest = std::min(lowest, resident_kib(program.pid()));
    }
    return lowest;
  };
  constexpr long kMarginKib = 128 * 1024;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(upload(program.port(), "file" + std::to_string(i), kSize)) << i;
  }
  const long after = settled_kib(working + kMarginKib);
  EXPECT_LE(after, working + kMarginKib) << "at " << working / 1024 << " MiB after two uploads, "
                                         << after / 1024 << " MiB after six more";
}

}  // namespace
}  // namespace vantir::services

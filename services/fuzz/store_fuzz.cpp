// libFuzzer target: the upload store under failures. Each input is a list of
// steps over four uploads of known bytes: a chunk arrives (its commit or
// the move of the finished file failing when the step says so), the store
// is opened again as after a crash, or a file is read. After every step the
// store must keep its promises: a finished upload reads back whole with
// every byte, and no file is visible without its finished record.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "lib/backend/store.h"

namespace fs = std::filesystem;
using vantir::services::backend::ShareStore;
using vantir::services::backend::StoredFile;

namespace {

constexpr int64_t kChunk = 16;
fs::path scratch;

int64_t total_of(int file) { return 5 + file * 23; }  // 5, 28, 51, 74 bytes
std::string id_of(int file) { return "up" + std::to_string(file); }

std::string bytes_of(int file, int64_t from, int64_t to) {
  std::string out;
  for (int64_t i = from; i < to; ++i) out.push_back(static_cast<char>((file * 7 + i * 13) & 255));
  return out;
}

[[noreturn]] void fail(const std::string& why) {
  fprintf(stderr, "store: %s\n", why.c_str());
  __builtin_trap();
}

void check(ShareStore& store, const fs::path& dir) {
  for (int file = 0; file < 4; ++file) {
    const std::string id = id_of(file);
    auto f = store.file("b", id);
    if (f && f->complete()) {
      std::ifstream in(store.file_path(id), std::ios::binary);
      const std::string got{std::istreambuf_iterator<char>(in), {}};
      if (got != bytes_of(file, 0, total_of(file))) fail("a finished upload reads wrong: " + id);
    }
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir / "files", ec)) {
    const std::string id = entry.path().filename().string();
    auto f = store.file("b", id);
    if (!f || f->received != f->size) fail("a file without its finished record: " + id);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // On a memory file system where there is one: every input opens the store
  // afresh, and its syncs then touch no disk.
  std::string pattern =
      std::string(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + "/vantir-store-fuzz-XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  scratch = pattern;
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(scratch, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path dir = scratch / "store";
  std::error_code ec;
  fs::remove_all(dir, ec);
  std::string error;
  auto store = ShareStore::open(dir, error);
  if (!store) fail("cannot open: " + error);
  for (size_t at = 0; at + 3 <= size && at < 3 * 64; at += 3) {
    const int op = data[at] % 4;
    const int file = data[at + 1] % 4;
    const uint8_t flags = data[at + 2];
    if (op <= 1) {
      const int64_t total = total_of(file);
      const int64_t chunks = (total + kChunk - 1) / kChunk;
      const int64_t start = (flags >> 4) % chunks * kChunk;
      const int64_t end = std::min(total, start + kChunk);
      const bool commit_fails = flags & 1, rename_fails = flags & 2, crash = flags & 4;
      store->set_fault_hook([=](std::string_view step) {
        return (step == "commit" && commit_fails) || (step == "rename" && rename_fails);
      });
      StoredFile out;
      store->put_chunk("b", id_of(file), "a.pdf", "application/pdf", start, total,
                       bytes_of(file, start, end), out);
      store->set_fault_hook(nullptr);
      // A crash right after the failed step: what is on disk is what the
      // store opened again finds.
      if (crash) {
        store.reset();
        store = ShareStore::open(dir, error);
        if (!store) fail("cannot open again: " + error);
      }
    } else if (op == 2) {
      store.reset();
      store = ShareStore::open(dir, error);
      if (!store) fail("cannot open again: " + error);
    }
    check(*store, dir);
  }
  return 0;
}

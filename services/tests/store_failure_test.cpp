// Finishing an upload when a step fails or the process dies in between: the
// file and its record are visible together, with every byte, or not at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "lib/backend/store.h"
#include "test_support.h"

namespace vantir::services::backend {
namespace {

using vantir::services::testing::TempDir;

const std::string kChunk1(1000, 'a');
const std::string kChunk2(600, 'b');
constexpr int64_t kTotal = 1600;

std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::unique_ptr<ShareStore> open_store(const std::filesystem::path& dir) {
  std::string error;
  auto store = ShareStore::open(dir, error);
  EXPECT_TRUE(store) << error;
  return store;
}

// What a reader may see: nothing, or the whole file with every byte.
void expect_whole_or_absent(ShareStore& store, const std::string& id, bool must_exist) {
  auto f = store.file("b", id);
  if (!f || !f->complete()) {
    EXPECT_FALSE(must_exist) << "the finished upload is not visible";
    return;
  }
  EXPECT_EQ(read_all(store.file_path(id)), kChunk1 + kChunk2);
}

TEST(StoreFailures, AFailedCommitLeavesTheUploadToBeRetried) {
  TempDir dir;
  auto store = open_store(dir.path());
  ASSERT_TRUE(store);
  StoredFile out;
  ASSERT_EQ(store->put_chunk("b", "f1", "a.pdf", "application/pdf", 0, kTotal, kChunk1, out),
            StoreError::kNone);
  store->set_fault_hook([](std::string_view step) { return step == "commit"; });
  EXPECT_EQ(store->put_chunk("b", "f1", "a.pdf", "application/pdf", 1000, kTotal, kChunk2, out),
            StoreError::kIo);
  expect_whole_or_absent(*store, "f1", false);
  EXPECT_FALSE(std::filesystem::exists(store->file_path("f1")));
  // The client retries the last chunk.
  store->set_fault_hook(nullptr);
  ASSERT_EQ(store->put_chunk("b", "f1", "a.pdf", "application/pdf", 1000, kTotal, kChunk2, out),
            StoreError::kNone);
  expect_whole_or_absent(*store, "f1", true);
}

TEST(StoreFailures, AFailedMoveAfterTheCommitIsSettledOnTheNextLook) {
  TempDir dir;
  auto store = open_store(dir.path());
  ASSERT_TRUE(store);
  StoredFile out;
  ASSERT_EQ(store->put_chunk("b", "f2", "a.pdf", "application/pdf", 0, kTotal, kChunk1, out),
            StoreError::kNone);
  store->set_fault_hook([](std::string_view step) { return step == "rename"; });
  store->put_chunk("b", "f2", "a.pdf", "application/pdf", 1000, kTotal, kChunk2, out);
  // While the move keeps failing the file is not shown.
  expect_whole_or_absent(*store, "f2", false);
  store->set_fault_hook(nullptr);
  expect_whole_or_absent(*store, "f2", true);
}

// The process killed between the steps of finishing, as a crash would end
// it, then the store opened again.
TEST(StoreFailures, AKillBetweenTheStepsLosesNoByte) {
  for (const char* step : {"commit", "rename"}) {
    SCOPED_TRACE(step);
    TempDir dir;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string error;
      auto store = ShareStore::open(dir.path(), error);
      StoredFile out;
      if (!store || store->put_chunk("b", "f3", "a.pdf", "application/pdf", 0, kTotal, kChunk1,
                                     out) != StoreError::kNone) {
        _exit(3);
      }
      const std::string at = step;
      store->set_fault_hook([at](std::string_view s) {
        if (s == at) raise(SIGKILL);
        return false;
      });
      store->put_chunk("b", "f3", "a.pdf", "application/pdf", 1000, kTotal, kChunk2, out);
      _exit(4);  // not reached: killed at the step
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    auto store = open_store(dir.path());
    ASSERT_TRUE(store);
    expect_whole_or_absent(*store, "f3", std::string(step) == "rename");
    // The retry of the last chunk (the client saw no answer) completes the
    // file or is taken as done; either way every byte is there.
    StoredFile out;
    const auto retried =
        store->put_chunk("b", "f3", "a.pdf", "application/pdf", 1000, kTotal, kChunk2, out);
    EXPECT_TRUE(retried == StoreError::kNone || retried == StoreError::kConflict);
    expect_whole_or_absent(*store, "f3", true);
  }
}

}  // namespace
}  // namespace vantir::services::backend

/*
 * Writes diagnostic lines from several threads without mixing them: each public function holds one
 * shared mutex for its whole body. Ordinary lines go to the sink while one is set, otherwise to
 * standard output; error lines bypass the sink.
 */
#include "shell/output.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace vantir::shell {
namespace {

std::mutex& output_mutex() {
  static auto* m = new std::mutex;  // never destroyed: threads may log during exit
  return *m;
}

std::function<void(std::string_view)>& sink() {
  static auto* s = new std::function<void(std::string_view)>;
  return *s;
}

void write_to(std::FILE* stream, std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

void write_line(std::string_view line) {
  std::lock_guard lock(output_mutex());
  if (sink()) {
    // The sink runs with the mutex held, so it must not call back into these functions: the mutex
    // is not recursive.
    sink()(line);
    return;
  }
  write_to(stdout, line);
}

void write_error_line(std::string_view line) {
  std::lock_guard lock(output_mutex());
  write_to(stderr, line);
}

void set_line_sink_for_tests(std::function<void(std::string_view)> new_sink) {
  std::lock_guard lock(output_mutex());
  sink() = std::move(new_sink);
}

}  // namespace vantir::shell

// Diagnostic lines of the host. Every line goes out whole (one write per line,
// serialised), because delivery threads and the main thread write at once.
#pragma once

#include <functional>
#include <string_view>

namespace vantir::shell {

// One line on standard output.
void write_line(std::string_view line);
// One line on standard error.
void write_error_line(std::string_view line);

// Tests capture the standard-output lines instead; pass an empty function to
// restore the real stream.
void set_line_sink_for_tests(std::function<void(std::string_view)> sink);

}  // namespace vantir::shell

// The test host (vantirpdf-testhost): the very program, started through the
// same entry, with scripted platform services handed to the application
// builder. Never part of the shipped program. WebDriver cannot reach native
// dialogs or watch the system's link handler, so:
// - the save dialog answers with VANTIR_TEST_SAVE_PATH (unset or empty:
//   cancelled);
// - open_uri launches nothing and only records the address;
// - every call is appended as one JSON line to VANTIR_TEST_SERVICES_LOG.
// Confirmation and message dialogs stay the real ones.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lib.h"
#include "shell/gtk/policy.h"
#include "shell/gtk/services.h"

namespace vantir::shell::gtk {
namespace {

void record(const std::string& json_line) {
  const char* log = std::getenv("VANTIR_TEST_SERVICES_LOG");
  if (log == nullptr || *log == '\0') return;
  if (std::FILE* file = std::fopen(log, "a")) {
    std::fputs((json_line + "\n").c_str(), file);
    std::fclose(file);
  }
}

class ScriptedServices final : public DesktopServices {
 public:
  std::optional<std::string> save_dialog(const SaveDialogRequest& request) override {
    record("{\"call\":\"save_dialog\",\"defaultFilename\":" + json_quote(request.default_filename) +
           ",\"filterName\":" + json_quote(request.filter_name) +
           ",\"extension\":" + json_quote(request.extension) +
           ",\"pattern\":" + json_quote(extension_pattern(request.extension)) + "}");
    const char* path = std::getenv("VANTIR_TEST_SAVE_PATH");
    if (path == nullptr || *path == '\0') return std::nullopt;
    return std::string(path);
  }

  bool confirm_dialog(const std::string& message) override {
    record("{\"call\":\"confirm_dialog\",\"message\":" + json_quote(message) + "}");
    return DesktopServices::confirm_dialog(message);
  }

  void message_dialog(const std::string& message) override {
    record("{\"call\":\"message_dialog\",\"message\":" + json_quote(message) + "}");
    DesktopServices::message_dialog(message);
  }

  std::optional<std::string> open_uri(const std::string& url) override {
    record("{\"call\":\"open_uri\",\"url\":" + json_quote(url) + "}");
    return std::nullopt;
  }
};

// "/__test-files/<name>" serves the file <name> of the folder
// VANTIR_TEST_FILES_DIR through our own scheme, so benchmarks can compare a
// plain fetch of the same bytes with a command reply.
std::optional<SchemeResponse> test_files_route(const SchemeRequest& request) {
  static constexpr std::string_view kPrefix = "/__test-files/";
  const char* dir = std::getenv("VANTIR_TEST_FILES_DIR");
  if (dir == nullptr || *dir == '\0' || request.path.rfind(kPrefix, 0) != 0) return std::nullopt;
  const std::string name = request.path.substr(kPrefix.size());
  SchemeResponse response;
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    response.status = 404;
    response.mime_type = "text/plain";
    return response;
  }
  std::ifstream file(std::string(dir) + "/" + name, std::ios::binary);
  if (!file) {
    response.status = 404;
    response.mime_type = "text/plain";
    return response;
  }
  std::ostringstream bytes;
  bytes << file.rdbuf();
  response.mime_type = "application/octet-stream";
  response.body = std::move(bytes).str();
  return response;
}

}  // namespace
}  // namespace vantir::shell::gtk

int main(int argc, char** argv) {
  using namespace vantir;
  RunOptions options;
  options.command_line.assign(argv, argv + argc);
  options.platform_factory = [] {
    return shell::gtk::make_gtk_platform(std::make_unique<shell::gtk::ScriptedServices>(),
                                         shell::gtk::test_files_route);
  };
  run(std::move(options));
}

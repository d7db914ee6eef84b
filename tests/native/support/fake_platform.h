// A scripted stand-in for the platform backend: no display, no toolkit.
// Posted tasks queue up until a test drains them (the "main loop"); scripts
// that the shell evaluates in the page are recorded.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/platform.h"

namespace vantir::testing {

class FakeServices : public shell::PlatformServices {
 public:
  std::optional<std::string> save_dialog(const shell::SaveDialogRequest& request) override;
  bool confirm_dialog(const std::string& message) override;
  void message_dialog(const std::string& message) override;
  std::optional<std::string> open_uri(const std::string& url) override;

  // Answers.
  std::optional<std::string> save_answer;  // nullopt: cancelled
  bool confirm_answer = true;
  std::optional<std::string> open_error;
  // What was asked.
  std::vector<shell::SaveDialogRequest> save_requests;
  std::vector<std::string> confirm_messages;
  std::vector<std::string> messages;
  std::vector<std::string> opened;
};

class FakePlatform : public shell::Platform {
 public:
  bool init(std::string* error) override;
  void create_window(const shell::WindowSpec& spec, const shell::PlatformOptions& options,
                     shell::ShellCallbacks callbacks) override;
  // Plays `on_run`, or by default: "ready", on_ready, drain, returns the code
  // asked for with request_exit (0 when none).
  int run() override;
  void request_exit(int code) override;
  void post_to_main(std::function<void()> task) override;
  void evaluate_script(const std::string& script) override;
  shell::PlatformServices& services() override { return services_; }
  shell::WindowState window_state() override { return window_state_; }
  void toggle_maximize() override { window_state_.maximized = !window_state_.maximized; }
  // Decodes only the "RGBA" test format: "RGBA", width and height as one byte
  // each, then the pixels.
  std::optional<shell::RgbaImage> decode_image(const std::string& bytes) override;

  // Runs posted tasks until none is left; the number run.
  int drain();
  // Posted tasks not yet run.
  std::size_t pending() const;
  std::vector<std::string> scripts() const;
  void clear_scripts();

  bool init_ok = true;
  std::string init_error = "cannot open display: :99";
  std::function<int(FakePlatform&)> on_run;
  FakeServices services_;
  shell::WindowState window_state_;
  int create_window_calls = 0;
  shell::WindowSpec window;
  shell::PlatformOptions options;
  shell::ShellCallbacks callbacks;
  std::optional<int> exit_code;
  std::vector<std::string> log;  // "init", "create_window", "run", ...

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::vector<std::string> scripts_;
};

// One delivered event, parsed back out of an evaluated script.
struct DeliveredEvent {
  long long handler = 0;
  std::string event;
  long long id = 0;
  std::string payload_json;
};
std::optional<DeliveredEvent> parse_delivery_script(const std::string& script);

}  // namespace vantir::testing

/*
 * Plays the platform from memory: what the shell asks for is recorded, and the answers come from
 * fields a test sets beforehand. Work posted from another thread waits in `posted_` and runs on
 * whichever thread calls drain(); scripts collect in `scripts_`, and parse_delivery_script reads
 * events back out of them. `mutex_` guards these two containers alone, so `log`, `callbacks` and
 * the other fields belong to the thread that drives the platform.
 */
#include "support/fake_platform.h"

#include <nlohmann/json.hpp>

namespace vantir::testing {

std::optional<std::string> FakeServices::save_dialog(const shell::SaveDialogRequest& request) {
  save_requests.push_back(request);
  return save_answer;
}

bool FakeServices::confirm_dialog(const std::string& message) {
  confirm_messages.push_back(message);
  return confirm_answer;
}

void FakeServices::message_dialog(const std::string& message) { messages.push_back(message); }

std::optional<std::string> FakeServices::open_uri(const std::string& url) {
  opened.push_back(url);
  return open_error;
}

bool FakePlatform::init(std::string* error) {
  log.push_back("init");
  if (!init_ok) *error = init_error;
  return init_ok;
}

void FakePlatform::create_window(const shell::WindowSpec& spec, const shell::PlatformOptions& opts,
                                 shell::ShellCallbacks cbs) {
  log.push_back("create_window");
  ++create_window_calls;
  window = spec;
  options = opts;
  callbacks = std::move(cbs);
}

int FakePlatform::run() {
  log.push_back("run");
  // A test's `on_run` replaces the whole sequence, so it must call on_ready and drain itself if it
  // needs them, and `exit_code` is not consulted.
  if (on_run) return on_run(*this);
  if (callbacks.on_run_event) callbacks.on_run_event({shell::RunEvent::Kind::kReady, {}, {}, {}});
  if (callbacks.on_ready) callbacks.on_ready();
  drain();
  return exit_code.value_or(0);
}

void FakePlatform::request_exit(int code) {
  log.push_back("request_exit " + std::to_string(code));
  exit_code = code;
}

void FakePlatform::post_to_main(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(task));
}

void FakePlatform::evaluate_script(const std::string& script) {
  std::lock_guard lock(mutex_);
  scripts_.push_back(script);
}

int FakePlatform::drain() {
  int count = 0;
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return count;
      task = std::move(posted_.front());
      posted_.pop_front();
    }
    // Runs with the lock released, so a task can post more work without deadlock; that work is run
    // by this same call and counted.
    task();
    ++count;
  }
}

std::size_t FakePlatform::pending() const {
  std::lock_guard lock(mutex_);
  return posted_.size();
}

std::vector<std::string> FakePlatform::scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}

void FakePlatform::clear_scripts() {
  std::lock_guard lock(mutex_);
  scripts_.clear();
}

std::optional<DeliveredEvent> parse_delivery_script(const std::string& script) {
  const std::string marker = "i.runCallback(";
  const auto start = script.find(marker);
  // Searched from the back, so the same characters inside a payload do not end the script early.
  const auto end = script.rfind(");})();");
  if (start == std::string::npos || end == std::string::npos) return std::nullopt;
  const std::string inner = script.substr(start + marker.size(), end - start - marker.size());
  // `inner` looks like `7,{...}`: the first comma ends the handler id, and later ones belong to
  // the JSON.
  const auto comma = inner.find(',');
  DeliveredEvent e;
  e.handler = std::stoll(inner.substr(0, comma));
  const auto data = nlohmann::json::parse(inner.substr(comma + 1));
  e.event = data.value("event", "");
  e.id = data.value("id", 0LL);
  e.payload_json = data.contains("payload") ? data["payload"].dump() : "";
  return e;
}

std::optional<shell::RgbaImage> FakePlatform::decode_image(const std::string& bytes) {
  if (bytes.size() < 6 || !bytes.starts_with("RGBA")) return std::nullopt;
  shell::RgbaImage image;
  image.width = static_cast<unsigned char>(bytes[4]);
  image.height = static_cast<unsigned char>(bytes[5]);
  image.rgba = bytes.substr(6);
  // At four bytes a pixel, a 2 by 1 image needs 6 + 8 = 14 bytes in all; a longer input is refused
  // like a shorter one.
  if (image.rgba.size() != std::size_t{image.width} * image.height * 4) return std::nullopt;
  return image;
}

}  // namespace vantir::testing

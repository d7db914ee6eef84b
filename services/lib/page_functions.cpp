#include "page_functions.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "cors.h"
#include "json_text.h"

extern char** environ;

namespace vantir::services {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDocxType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// A scratch folder removed with everything in it when the request ends.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "vantir-docx-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs argv in a process group of its own (LibreOffice starts helpers),
// output discarded; -1 when it could not start, -2 when it overran.
int run_with_timeout(const std::vector<std::string>& args, std::chrono::seconds timeout) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      kill(-pid, SIGKILL);  // helpers left behind
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::optional<std::string> read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void answer_json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  static const std::array<int, 256> table = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
  }();
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  if (!text.empty() && text.back() == '=')
    padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t chunk = 0;
    const bool last = i + 4 == text.size();
    for (size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      int value;
      if (c == '=' && last && j >= 4 - padding) {
        value = 0;
      } else {
        value = table[static_cast<unsigned char>(c)];
        if (value < 0) return std::nullopt;
      }
      chunk = (chunk << 6) | static_cast<uint32_t>(value);
    }
    out.push_back(static_cast<char>(chunk >> 16));
    if (!(last && padding == 2)) out.push_back(static_cast<char>((chunk >> 8) & 0xff));
    if (!(last && padding >= 1)) out.push_back(static_cast<char>(chunk & 0xff));
  }
  return out;
}

ConversionResult convert_pdf_to_docx(const std::string& pdf, const WordConversionConfig& config) {
  ScratchDir scratch;
  if (scratch.path().empty()) return {500, "", "no scratch folder"};
  const fs::path input = scratch.path() / "input.pdf";
  const fs::path out_dir = scratch.path() / "out";
  {
    std::ofstream out(input, std::ios::binary);
    out.write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
    if (!out) return {500, "", "cannot write the PDF"};
  }
  // A profile per request: two conversions at once never share one, and a
  // broken profile never outlives its request.
  const std::string profile =
      "-env:UserInstallation=file://" + (scratch.path() / "profile").string();
  int rc = run_with_timeout({config.office, profile, "--headless", "--norestore", "--nologo",
                             "--infilter=writer_pdf_import", "--convert-to",
                             "docx:MS Word 2007 XML", "--outdir", out_dir.string(), input.string()},
                            config.timeout);
  if (rc == -2) return {504, "", "conversion timed out"};
  if (rc == -1) return {500, "", "converter could not be started"};
  auto docx = read_whole(out_dir / "input.docx");
  if (rc != 0 || !docx || docx->empty()) return {500, "", "conversion failed"};
  return {200, std::move(*docx), ""};
}

std::string page_function_usage() {
  return "                      [--office PATH] [--docx-timeout SECONDS] [--docx-reply TEXT]\n"
         "                      [--consent-region eu|outside|fail]\n";
}

int parse_page_function_option(const std::vector<std::string>& args, size_t i,
                               WordConversionConfig& word, ConsentRegionConfig& consent,
                               std::string& error) {
  const std::string& arg = args[i];
  if (arg != "--office" && arg != "--docx-timeout" && arg != "--docx-reply" &&
      arg != "--consent-region") {
    return 0;
  }
  if (i + 1 >= args.size()) {
    error = arg + " needs a value";
    return -1;
  }
  const std::string& value = args[i + 1];
  if (arg == "--office") {
    word.office = value;
  } else if (arg == "--docx-reply") {
    word.forced_reply = value;
  } else if (arg == "--docx-timeout") {
    int seconds = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (ec != std::errc() || end != value.data() + value.size() || seconds < 1) {
      error = "--docx-timeout: not a number of seconds: " + value;
      return -1;
    }
    word.timeout = std::chrono::seconds(seconds);
  } else {
    if (value != "eu" && value != "outside" && value != "fail") {
      error = "--consent-region: expected eu, outside or fail: " + value;
      return -1;
    }
    consent.answer = value;
  }
  return 2;
}

void add_page_functions(Router& router, WordConversionConfig word, ConsentRegionConfig consent) {
  router.add(
      {"functions", "pdf-to-docx"}, {"POST", "OPTIONS"},
      with_preflight("POST, OPTIONS", [word](const RouteRequest& rr, httplib::Response& res) {
        allow_any_origin(res);
        nlohmann::json body = read_json(rr.req.body);
        if (!body.is_object() || !body.contains("pdf_data") || !body["pdf_data"].is_string()) {
          return send_text(res, 400, "expected a JSON object with pdf_data");
        }
        auto pdf = decode_base64(body["pdf_data"].get_ref<const std::string&>());
        if (!pdf || pdf->rfind("%PDF-", 0) != 0) {
          return send_text(res, 400, "pdf_data is not a base64 PDF");
        }
        if (word.forced_reply) {
          res.status = 200;
          res.set_content(*word.forced_reply, "text/plain; charset=utf-8");
          return;
        }
        ConversionResult result = convert_pdf_to_docx(*pdf, word);
        if (result.status != 200) return send_text(res, result.status, result.message);
        res.status = 200;
        res.set_content(std::move(result.docx), kDocxType);
      }));
  router.add(
      {"api", "check-eu"}, {"POST", "OPTIONS"},
      with_preflight("POST, OPTIONS", [consent](const RouteRequest&, httplib::Response& res) {
        allow_any_origin(res);
        res.set_header("Cache-Control", "no-store");
        if (consent.answer == "fail") return send_text(res, 503, "region unknown");
        answer_json(res, 200, {{"showCookieBanner", consent.answer == "eu"}});
      }));
}

}  // namespace vantir::services
